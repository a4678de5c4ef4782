// ali-oss, the official OSS SDK for Node.js, against the stand-in: what the
// SDK does must work, and what OSS refuses must be refused.
//
//   node oss_checks.js GROUP          GROUP: objects, multipart, resume, parts, refusals
//
// Environment: QUEVRA_STANDIN_PORT, QUEVRA_OSS_BUCKET, QUEVRA_OSS_REGION
// ("oss-cn-beijing"), QUEVRA_OSS_KEY and QUEVRA_OSS_EXPIRED_KEY
// ("ID:SECRET:TOKEN"), QUEVRA_OSS_SIGNATURE ("v1" or "v4"), QUEVRA_OSS_ADDRESSING
// ("virtual": the SDK's Host "<bucket>.<region endpoint>", or "path":
// "/<bucket>/<key>"), QUEVRA_WORK (a folder of the test's own).
// Prints one line per check; exits 1 when any failed.
'use strict';

const OSS = require('ali-oss');
const urllib = require('urllib');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { check, equal, ok, rejectsWith, runChecks } = require('./checks');

const env = name => {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set`);
  return v;
};
const port = env('QUEVRA_STANDIN_PORT');
const bucket = env('QUEVRA_OSS_BUCKET');
const region = env('QUEVRA_OSS_REGION');
const v4 = env('QUEVRA_OSS_SIGNATURE') === 'v4';
const pathStyle = env('QUEVRA_OSS_ADDRESSING') === 'path';
const work = env('QUEVRA_WORK');
const splitKey = text => {
  const [accessKeyId, accessKeySecret, stsToken] = text.split(':');
  return { accessKeyId, accessKeySecret, stsToken };
};

// Every request the SDK sends, as method and target, through urllib itself.
// Every name resolves to the loopback address: nothing leaves the machine.
const sent = [];
const loopback = (host, options, callback) =>
  options && options.all ? callback(null, [{ address: '127.0.0.1', family: 4 }]) : callback(null, '127.0.0.1', 4);
const countingUrllib = {
  request(url, params) {
    sent.push(`${params.method} ${url.replace(/^https?:\/\/[^/]+/, '')}`);
    return urllib.request(url, { ...params, lookup: loopback });
  },
};

function client(overrides = {}) {
  return new OSS({
    ...splitKey(env('QUEVRA_OSS_KEY')),
    bucket,
    region,
    // Virtual-hosted: an IP endpoint, to which the SDK connects naming
    // "<bucket>.<region>.aliyuncs.com" in the Host header. Path style: a name
    // (with an IP the SDK would still name the bucket in the Host).
    endpoint: pathStyle ? `http://localhost:${port}` : `http://127.0.0.1:${port}`,
    sldEnable: pathStyle,
    authorizationV4: v4,
    secure: false,
    timeout: 20000,
    retryMax: 0,
    urllib: countingUrllib,
    ...overrides,
  });
}

// CRC-64/XZ (ECMA-182 reflected, all-ones start and end): the value OSS
// reports in x-oss-hash-crc64ecma, computed here on our own.
const CRC_TABLE = (() => {
  const poly = 0xc96c5795d7870f42n;
  const t = [];
  for (let i = 0n; i < 256n; i++) {
    let c = i;
    for (let k = 0; k < 8; k++) c = c & 1n ? (c >> 1n) ^ poly : c >> 1n;
    t.push(c);
  }
  return t;
})();
function crc64(buf) {
  const mask = 0xffffffffffffffffn;
  let c = mask;
  for (const b of buf) c = CRC_TABLE[Number((c ^ BigInt(b)) & 0xffn)] ^ (c >> 8n);
  return ((c ^ mask) & mask).toString();
}

const md5 = buf => crypto.createHash('md5').update(buf).digest();
const quotedMd5 = buf => `"${md5(buf).toString('hex').toUpperCase()}"`;
// OSS's multipart ETag: MD5 over the parts' binary MD5s, then "-N".
const multipartEtag = parts =>
  `"${md5(Buffer.concat(parts.map(md5))).toString('hex').toUpperCase()}-${parts.length}"`;

function bytes(size, seed) {
  const out = Buffer.alloc(size);
  let x = seed >>> 0 || 1;
  for (let i = 0; i < size; i++) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    out[i] = x & 0xff;
  }
  return out;
}

function file(name, size, seed) {
  const p = path.join(work, name);
  fs.writeFileSync(p, bytes(size, seed));
  return p;
}

const KiB = 1024;

// Keys a backend path could shadow, and keys that need encoding.
const KEYS = [
  'vendra/video/checkVideoMd5.json',
  'captcha/image.jpg',
  '__standin/fault',
  '-/record',
  '活动/点位 1/视频 文件+1.mp4',
  'a%2Fb?c=d&e#f',
];

const groups = {
  objects() {
    for (const [i, key] of KEYS.entries()) {
      check(`put, head, get "${key}"`, async () => {
        const c = client();
        const body = bytes(3000 + i, i + 1);
        const put = await c.put(key, body);
        equal(put.res.status, 200, 'put status');
        equal(put.res.headers.etag, quotedMd5(body), 'put ETag');
        equal(put.res.headers['x-oss-hash-crc64ecma'], crc64(body), 'put CRC-64');
        const head = await c.head(key);
        equal(head.status, 200, 'head status');
        equal(head.res.headers['content-length'], String(body.length), 'head length');
        equal(head.res.headers.etag, quotedMd5(body), 'head ETag');
        equal(head.res.headers['x-oss-hash-crc64ecma'], crc64(body), 'head CRC-64');
        const got = await c.get(key);
        ok(Buffer.compare(got.content, body) === 0, 'get returns what was put');
      });
    }
    check('an empty object', async () => {
      const c = client();
      const put = await c.put('empty.bin', Buffer.alloc(0));
      equal(put.res.headers.etag, quotedMd5(Buffer.alloc(0)), 'ETag');
      equal(put.res.headers['x-oss-hash-crc64ecma'], '0', 'CRC-64');
      equal((await c.get('empty.bin')).content.length, 0, 'length');
    });
    check('a missing object is NoSuchKey', async () => {
      await rejectsWith(client().get('no/such/key'), 404, 'NoSuchKey');
    });
    if (v4) {
      const headers = { 'Cache-Control': 'no-cache', 'Content-Disposition': 'inline' };
      const additionalHeaders = ['cache-control', 'content-disposition'];
      check('V4 with additional signed headers', async () => {
        const put = await client().put('extra.bin', Buffer.from('x'), { headers, additionalHeaders });
        equal(put.res.status, 200, 'put status');
      });
      check('V4 refuses an additional signed header changed on the way', async () => {
        const c = client();
        c.urllib = {
          request(url, params) {
            const changed = { ...params, headers: { ...params.headers, 'Cache-Control': 'max-age=60' } };
            return countingUrllib.request(url, changed);
          },
        };
        await rejectsWith(c.put('extra.bin', Buffer.from('x'), { headers, additionalHeaders }), 403, 'SignatureDoesNotMatch');
      });
    }
  },

  multipart() {
    check('multipartUpload with checkpoints: every part, ETag and CRC-64', async () => {
      const partSize = 100 * KiB;
      const size = 5 * partSize + 777;
      const p = file('multi.bin', size, 3);
      const data = fs.readFileSync(p);
      const checkpoints = [];
      const r = await client().multipartUpload('vendra/multi.bin', p, {
        partSize,
        parallel: 2,
        progress: (fraction, cpt) => {
          if (cpt) checkpoints.push({ fraction, done: cpt.doneParts.length });
        },
      });
      equal(r.res.status, 200, 'complete status');
      const parts = [];
      for (let off = 0; off < size; off += partSize) parts.push(data.subarray(off, off + partSize));
      equal(r.etag, multipartEtag(parts), 'multipart ETag');
      equal(r.res.headers['x-oss-hash-crc64ecma'], crc64(data), 'CRC-64 of the whole');
      ok(checkpoints.length >= parts.length, 'a checkpoint after every part');
      equal(checkpoints[checkpoints.length - 1].done, parts.length, 'every part in the last checkpoint');
      const head = await client().head('vendra/multi.bin');
      equal(head.res.headers.etag, r.etag, 'head ETag');
      equal(head.res.headers['x-oss-hash-crc64ecma'], crc64(data), 'head CRC-64');
      ok(Buffer.compare((await client().get('vendra/multi.bin')).content, data) === 0, 'content');
    });
  },

  resume() {
    check('an interrupted multipartUpload resumes from its checkpoint', async () => {
      const partSize = 100 * KiB;
      const count = 8;
      const p = file('resume.bin', count * partSize - 5, 4);
      const data = fs.readFileSync(p);
      const key = 'captcha/resume.bin';
      const first = client();
      let checkpoint = null;
      const interrupted = first.multipartUpload(key, p, {
        partSize,
        parallel: 1,
        progress: (fraction, cpt) => {
          if (!cpt) return;
          checkpoint = JSON.parse(JSON.stringify({ ...cpt, file: undefined }));
          if (cpt.doneParts.length === 3) first.cancel();
        },
      });
      let cancelled = false;
      try {
        await interrupted;
      } catch (e) {
        cancelled = first.isCancel() || e.name === 'cancel';
      }
      ok(cancelled, 'the first attempt stopped');
      equal(checkpoint.doneParts.length, 3, 'parts done before the stop');

      // The service holds those parts.
      const listed = await client().listParts(key, checkpoint.uploadId);
      equal(listed.parts.length, 3, 'parts the service holds');
      for (const part of checkpoint.doneParts) {
        const l = listed.parts.find(x => Number(x.PartNumber) === part.number);
        ok(l, `part ${part.number} listed`);
        equal(l.ETag, part.etag, `part ${part.number} ETag`);
      }

      sent.length = 0;
      const second = client();
      const r = await second.multipartUpload(key, p, {
        partSize,
        parallel: 2,
        checkpoint: { ...checkpoint, file: p },
      });
      const partsSent = sent.filter(s => s.startsWith('PUT ') && s.includes('partNumber='));
      equal(partsSent.length, count - 3, 'only the missing parts are sent again');
      ok(!sent.some(s => /[?&]uploads(=|&|$)/.test(s)), 'no new upload is started');
      const parts = [];
      for (let off = 0; off < data.length; off += partSize) parts.push(data.subarray(off, off + partSize));
      equal(r.etag, multipartEtag(parts), 'ETag of the resumed object');
      ok(Buffer.compare((await client().get(key)).content, data) === 0, 'content');
    });
  },

  parts() {
    check('initiate, upload parts, list them in pages, abort', async () => {
      const c = client();
      const key = '__standin/parts.bin';
      const init = await c.initMultipartUpload(key);
      ok(init.uploadId, 'an upload id');
      const bodies = [1, 2, 3].map(n => bytes(100 * KiB + n, 10 + n));
      const etags = [];
      for (const [i, body] of bodies.entries()) {
        const r = await c.uploadPart(key, init.uploadId, i + 1, writeAndName(`part${i}`, body), 0, body.length);
        equal(r.res.headers.etag, quotedMd5(body), `part ${i + 1} ETag`);
        equal(r.res.headers['x-oss-hash-crc64ecma'], crc64(body), `part ${i + 1} CRC-64`);
        etags.push(r.res.headers.etag);
      }
      const page1 = await c.listParts(key, init.uploadId, { 'max-parts': 2 });
      // A single <Part> comes back as an object, several as an array.
      const list = page => [].concat(page.parts);
      equal(list(page1).map(x => Number(x.PartNumber)).join(','), '1,2', 'first page');
      equal(String(page1.isTruncated), 'true', 'first page is truncated');
      const page2 = await c.listParts(key, init.uploadId, {
        'max-parts': 2,
        'part-number-marker': page1.nextPartNumberMarker,
      });
      equal(list(page2).map(x => Number(x.PartNumber)).join(','), '3', 'second page');
      for (const [i, part] of [...list(page1), ...list(page2)].entries()) {
        equal(part.ETag, etags[i], `listed ETag of part ${i + 1}`);
        equal(Number(part.Size), bodies[i].length, `listed size of part ${i + 1}`);
        equal(part.HashCrc64ecma, crc64(bodies[i]), `listed CRC-64 of part ${i + 1}`);
      }
      const aborted = await c.abortMultipartUpload(key, init.uploadId);
      equal(aborted.res.status, 204, 'abort status');
      await rejectsWith(client().listParts(key, init.uploadId), 404, 'NoSuchUpload');
      await rejectsWith(client().head(key), 404, undefined);
    });
    check('complete refuses a part out of order or with a wrong ETag', async () => {
      const c = client();
      const key = 'order.bin';
      const init = await c.initMultipartUpload(key);
      const one = bytes(100 * KiB, 21);
      const two = bytes(100 * KiB, 22);
      const e1 = (await c.uploadPart(key, init.uploadId, 1, writeAndName('o1', one), 0, one.length)).res.headers.etag;
      const e2 = (await c.uploadPart(key, init.uploadId, 2, writeAndName('o2', two), 0, two.length)).res.headers.etag;
      await rejectsWith(
        c.completeMultipartUpload(key, init.uploadId, [{ number: 1, etag: e2 }, { number: 2, etag: e2 }]),
        400,
        'InvalidPart'
      );
      const done = await c.completeMultipartUpload(key, init.uploadId, [
        { number: 1, etag: e1 },
        { number: 2, etag: e2 },
      ]);
      equal(done.etag, multipartEtag([one, two]), 'ETag');
    });
  },

  refusals() {
    const { accessKeyId, accessKeySecret, stsToken } = splitKey(env('QUEVRA_OSS_KEY'));
    const cases = [
      ['a wrong secret', { accessKeySecret: `${accessKeySecret}x` }, 403, 'SignatureDoesNotMatch'],
      ['an unknown key', { accessKeyId: `${accessKeyId}x` }, 403, 'InvalidAccessKeyId'],
      ['a wrong token', { stsToken: `${stsToken}x` }, 403, 'InvalidSecurityToken'],
      ['an expired token', splitKey(env('QUEVRA_OSS_EXPIRED_KEY')), 403, 'SecurityTokenExpired'],
      ['a clock 20 minutes fast', { amendTimeSkewed: 20 * 60 * 1000 }, 403, 'RequestTimeTooSkewed'],
    ];
    if (v4) cases.push(['a signature scoped to another region', { region: 'oss-cn-hangzhou' }, 400, 'InvalidArgument']);
    for (const [what, overrides, status, code] of cases) {
      check(`refuses ${what}: put, multipart, head`, async () => {
        const c = client(overrides);
        await rejectsWith(c.put('refused.bin', Buffer.from('x')), status, code);
        await rejectsWith(c.initMultipartUpload('refused.bin'), status, code);
        await rejectsWith(c.head('refused.bin'), status, undefined);
      });
    }
    check('refuses a body that does not match its Content-MD5', async () => {
      const c = client();
      const wrong = md5(Buffer.from('something else')).toString('base64');
      await rejectsWith(
        c.put('digest.bin', Buffer.from('the body'), { headers: { 'Content-MD5': wrong } }),
        400,
        'InvalidDigest'
      );
      await rejectsWith(c.head('digest.bin'), 404, undefined);
    });
    check('refuses a changed request: the signed key is not the one asked for', async () => {
      // Sign for one key, send for another: the signature must not carry over.
      const c = client();
      c.urllib = {
        request(url, params) {
          return countingUrllib.request(url.replace('/signed-key', '/other-key'), params);
        },
      };
      await rejectsWith(c.put('signed-key', Buffer.from('x')), 403, 'SignatureDoesNotMatch');
    });
  },
};

function writeAndName(name, body) {
  const p = path.join(work, name);
  fs.writeFileSync(p, body);
  return p;
}

const group = process.argv[2];
if (!groups[group]) {
  console.error(`unknown group ${group}; one of ${Object.keys(groups).join(', ')}`);
  process.exit(2);
}
groups[group]();
runChecks(`ali-oss ${v4 ? 'V4' : 'V1'} ${pathStyle ? 'path style' : 'virtual-hosted'} ${group}`);
