// A few lines of test harness for the SDK checks: named checks run one after
// another, each line says what passed or what failed and why.
'use strict';

const registered = [];

function check(name, fn) {
  registered.push({ name, fn });
}

function ok(value, what) {
  if (!value) throw new Error(`${what}: not so`);
}

function equal(actual, expected, what) {
  if (actual !== expected) {
    throw new Error(`${what}: got ${JSON.stringify(actual)}, expected ${JSON.stringify(expected)}`);
  }
}

// The SDK's error for a refused request: HTTP status and service code (the
// code is not checked when `code` is undefined, as for HEAD, which has no body).
async function rejectsWith(promise, status, code) {
  let result;
  try {
    result = await promise;
  } catch (e) {
    const gotStatus = e.status !== undefined ? e.status : e.statusCode;
    equal(gotStatus, status, `status of the refusal (${e.code}: ${e.message})`);
    if (code !== undefined) equal(e.code, code, 'code of the refusal');
    return e;
  }
  throw new Error(`expected a refusal ${status} ${code || ''}, got success ${JSON.stringify(result && result.res && result.res.status)}`);
}

async function runChecks(title) {
  let failed = 0;
  for (const { name, fn } of registered) {
    try {
      await fn();
      console.log(`ok   ${title}: ${name}`);
    } catch (e) {
      failed += 1;
      console.log(`FAIL ${title}: ${name}\n     ${e && e.stack ? e.stack : e}`);
    }
  }
  if (registered.length === 0) {
    console.log(`FAIL ${title}: no checks ran`);
    failed = 1;
  }
  process.exitCode = failed ? 1 : 0;
}

module.exports = { check, ok, equal, rejectsWith, runChecks };
