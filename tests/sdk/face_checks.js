// The official face-detection SDK (@alicloud/facebody20191230) against the
// stand-in: DetectFaceAdvance with a local picture is the three requests the
// uploader's cloud detector makes (upload authorisation, form upload of the
// picture, DetectFace), signed as the SDK signs them.
//
//   node face_checks.js GROUP        GROUP: detect, refusals
//
// Environment: QUEVRA_STANDIN_PORT, QUEVRA_FACE_KEY_ID, QUEVRA_FACE_KEY_SECRET,
// QUEVRA_FACE_SIGNATURE ("acs3": the SDK's default ACS3-HMAC-SHA256, "v2":
// the older HMAC-SHA1 RPC signature), QUEVRA_FACE_PICTURE (a photo with a face).
// Prints one line per check; exits 1 when any failed.
'use strict';

const fs = require('fs');
const Facebody = require('@alicloud/facebody20191230');
const OpenPlatform = require('@alicloud/openplatform20191219');
const OpenApi = require('@alicloud/openapi-client');
const Util = require('@alicloud/tea-util');
const { check, equal, ok, runChecks } = require('./checks');

const env = name => {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set`);
  return v;
};
const origin = `127.0.0.1:${env('QUEVRA_STANDIN_PORT')}`;
const v2 = env('QUEVRA_FACE_SIGNATURE') === 'v2';
const picture = env('QUEVRA_FACE_PICTURE');

function config(overrides = {}) {
  return new OpenApi.Config({
    accessKeyId: env('QUEVRA_FACE_KEY_ID'),
    accessKeySecret: env('QUEVRA_FACE_KEY_SECRET'),
    endpoint: origin,
    protocol: 'http',
    regionId: 'cn-shanghai',
    readTimeout: 20000,
    connectTimeout: 5000,
    ...(v2 ? { signatureAlgorithm: 'v2' } : {}),
    ...overrides,
  });
}

function facebody(overrides) {
  const client = new Facebody.default(config(overrides));
  // The SDK's upload-authorisation address is fixed to the public
  // openplatform endpoint unless this is set; the stand-in serves it too.
  client._openPlatformEndpoint = origin;
  return client;
}

function detect(client) {
  const request = new Facebody.DetectFaceAdvanceRequest({
    imageURLObject: fs.createReadStream(picture),
    landmark: false,
    maxFaceNumber: 5,
    pose: true,
    quality: false,
  });
  return client.detectFaceAdvance(request, new Util.RuntimeOptions({ autoretry: false }));
}

async function refusedWith(promise, code) {
  try {
    await promise;
  } catch (e) {
    equal(e.code, code, `code of the refusal (${e.message})`);
    return;
  }
  throw new Error(`expected the refusal ${code}, got an answer`);
}

const groups = {
  detect() {
    check('DetectFaceAdvance: authorisation, form upload, DetectFace', async () => {
      const answer = await detect(facebody());
      equal(answer.statusCode, 200, 'status');
      const data = answer.body.data;
      ok(answer.body.requestId, 'a RequestId');
      ok(data.faceCount >= 1, `faces found in the photo (FaceCount ${data.faceCount})`);
      equal(data.poseList.length, 3 * data.faceCount, 'three pose numbers per face');
      ok(data.poseList.every(Number.isFinite), 'pose numbers are numbers');
      equal(data.faceProbabilityList.length, data.faceCount, 'one probability per face');
    });
    check('AuthorizeFileUpload on its own names an upload address on the stand-in', async () => {
      const client = new OpenPlatform.default(config({ endpoint: origin }));
      const answer = await client.authorizeFileUpload(
        new OpenPlatform.AuthorizeFileUploadRequest({ product: 'facebody', regionId: 'cn-shanghai' })
      );
      const body = answer.body;
      for (const field of ['accessKeyId', 'bucket', 'endpoint', 'objectKey', 'encodedPolicy', 'signature'])
        ok(body[field], `${field} in the answer`);
      equal(`${body.bucket}.${body.endpoint}`, origin, 'the upload goes to the stand-in');
    });
  },

  refusals() {
    // Each refusal on both signed calls: AuthorizeFileUpload (GET, query only)
    // and DetectFace (POST, form body), with the signature method chosen.
    const calls = overrides => [
      [
        'AuthorizeFileUpload',
        () =>
          new OpenPlatform.default(config(overrides)).authorizeFileUpload(
            new OpenPlatform.AuthorizeFileUploadRequest({ product: 'facebody', regionId: 'cn-shanghai' })
          ),
      ],
      [
        'DetectFace',
        () =>
          facebody(overrides).detectFaceWithOptions(
            new Facebody.DetectFaceRequest({ imageURL: `http://${origin}/facebody/none`, pose: true }),
            new Util.RuntimeOptions({ autoretry: false })
          ),
      ],
    ];
    const secret = env('QUEVRA_FACE_KEY_SECRET');
    const cases = [
      ['a wrong secret', { accessKeySecret: `${secret}x` }, 'SignatureDoesNotMatch'],
      ['an unknown key', { accessKeyId: 'LTAI5tNobodyKnowsThis001' }, 'InvalidAccessKeyId.NotFound'],
    ];
    for (const [what, overrides, code] of cases) {
      for (const [name, call] of calls(overrides)) {
        check(`${name}: ${what} is ${code}`, async () => refusedWith(call(), code));
      }
    }
    for (const [name, call] of calls({})) {
      check(`${name}: a clock 20 minutes fast is InvalidTimeStamp.Expired`, async () => {
        const RealDate = Date;
        const skew = 20 * 60 * 1000;
        class FastDate extends RealDate {
          constructor(...args) {
            if (args.length === 0) super(RealDate.now() + skew);
            else super(...args);
          }
          static now() {
            return RealDate.now() + skew;
          }
        }
        global.Date = FastDate;
        try {
          await refusedWith(call(), 'InvalidTimeStamp.Expired');
        } finally {
          global.Date = RealDate;
        }
      });
    }
    check('DetectFace of a picture never uploaded is InvalidImage.Download', async () => {
      await refusedWith(calls({})[1][1](), 'InvalidImage.Download');
    });
  },
};

const group = process.argv[2];
if (!groups[group]) {
  console.error(`unknown group ${group}; one of ${Object.keys(groups).join(', ')}`);
  process.exit(2);
}
groups[group]();
runChecks(`face SDK ${v2 ? 'HMAC-SHA1' : 'ACS3'} ${group}`);
