// One multipartUpload of a file with ali-oss, the official OSS SDK for
// Node.js, as an application would call it; prints the seconds it took
// (module loading and the client's construction not counted).
//
//   node sdk_upload.js PORT BUCKET ID:SECRET:TOKEN FILE KEY [PARALLEL]
//
// PORT is an IP endpoint on 127.0.0.1 (the SDK names the bucket in the Host
// header); PARALLEL 0 or missing keeps the SDK's own default.
'use strict';

const OSS = require('ali-oss');

async function main() {
  const [port, bucket, cred, file, key, parallelArg] = process.argv.slice(2);
  if (!key) throw new Error('usage: sdk_upload.js PORT BUCKET ID:SECRET:TOKEN FILE KEY [PARALLEL]');
  const [accessKeyId, accessKeySecret, stsToken] = cred.split(':');
  // The SDK's advice to refresh STS credentials is not for a run this short.
  const warn = console.warn;
  console.warn = () => {};
  const client = new OSS({
    accessKeyId,
    accessKeySecret,
    stsToken,
    bucket,
    region: 'oss-cn-beijing',
    endpoint: `http://127.0.0.1:${port}`,
    secure: false,
    timeout: 600000,
  });
  console.warn = warn;
  const options = {};
  const parallel = Number(parallelArg || 0);
  if (parallel > 0) options.parallel = parallel;
  const t0 = process.hrtime.bigint();
  const r = await client.multipartUpload(key, file, options);
  const secs = Number(process.hrtime.bigint() - t0) / 1e9;
  if (r.res.status !== 200) throw new Error(`complete answered ${r.res.status}`);
  console.log(secs.toFixed(6));
}

main().catch(err => {
  console.error(`sdk upload failed: ${err.message}`);
  process.exit(1);
});
