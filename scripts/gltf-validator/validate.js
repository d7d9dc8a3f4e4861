// Validates glTF files with the Khronos glTF validator and prints one JSON line per file:
// {"file", "errors", "warnings", "messages"} (messages: the errors' codes, pointers and texts).
// External resources (buffers, images) are read beside each file. Exit status: 0 when no file
// has an error, 1 when one has, 2 when the validator cannot run.
//
//   node validate.js VALIDATOR_DIR FILE...
'use strict';
const fs = require('fs');
const path = require('path');

const [validatorDir, ...files] = process.argv.slice(2);
if (!validatorDir || files.length === 0) {
  console.error('usage: node validate.js VALIDATOR_DIR FILE...');
  process.exit(2);
}
let validator;
try {
  validator = require(path.resolve(validatorDir));
} catch (e) {
  console.error(`validate.js: cannot load the validator from ${validatorDir}: ${e.message}`);
  process.exit(2);
}

async function validate(file) {
  const folder = path.dirname(path.resolve(file));
  const report = await validator.validateBytes(new Uint8Array(fs.readFileSync(file)), {
    uri: path.basename(file),
    maxIssues: 100,
    externalResourceFunction: (uri) =>
      new Promise((resolve, reject) => {
        const target = path.resolve(folder, decodeURIComponent(uri));
        fs.readFile(target, (err, data) => (err ? reject(err.toString()) : resolve(new Uint8Array(data))));
      }),
  });
  const issues = report.issues;
  const messages = issues.messages.filter((m) => m.severity === 0).map((m) => `${m.code} ${m.pointer || ''}: ${m.message}`);
  return {file, errors: issues.numErrors, warnings: issues.numWarnings, messages};
}

(async () => {
  let failed = false;
  for (const file of files) {
    try {
      const r = await validate(file);
      if (r.errors > 0) failed = true;
      console.log(JSON.stringify(r));
    } catch (e) {
      console.log(JSON.stringify({file, errors: 1, warnings: 0, messages: [`the validator failed: ${e}`]}));
      failed = true;
    }
  }
  process.exit(failed ? 1 : 0);
})();
