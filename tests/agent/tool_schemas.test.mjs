// The tool schemas under real validators: every schema compiles under ajv's draft 2020-12 validator
// in strict mode and passes Python jsonschema's meta-schema check; records written by the real
// writers validate against their tool's output schema (arguments against the input schema), in the
// schema's key order; arguments that are clearly wrong are refused.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { schemaValidator } from '../mcp/mcp_clients.mjs';


const binaryDir = process.env.ZEPHRIN_BINARY_DIR;
const here = fileURLToPath(new URL('.', import.meta.url));
const dump = JSON.parse(execFileSync(join(binaryDir, 'tests', 'helpers', 'tool_samples_helper'), { maxBuffer: 1 << 26 }));

// The schemas' integer and float formats, range-checked, as the MCP client tests check them.
const validator = schemaValidator;

const tools = new Map(dump.tools.map((t) => [t.name, t]));
const compiled = new Map();
for (const tool of dump.tools) {
  // One validator per tool: the roots carry definitions of the same names.
  compiled.set(tool.name, { input: validator().compile(tool.input), output: validator().compile(tool.output) });
}

test('all thirty-two schemas compile in strict mode', () => {
  assert.equal(dump.tools.length, 16);
  assert.equal(compiled.size, 16);
});

test('the formats are range-checked', () => {
  const check = compiled.get('complete').input;
  assert.ok(check({ code: '', line: 4294967295, column: 0 }));
  assert.ok(!check({ code: '', line: 4294967296, column: 1 }));
  assert.ok(!check({ code: '', line: -1, column: 1 }));
  assert.ok(!check({ code: '', line: 1.5, column: 1 }));
  const run = compiled.get('run_script').output;
  const sample = dump.samples.find((s) => s.tool === 'run_script' && s.schema === 'output').value;
  assert.ok(run({ ...sample, exit_code: -2147483648 }));
  assert.ok(!run({ ...sample, exit_code: 2147483648 }));
});

test('Python jsonschema accepts every schema and every sample', () => {
  // Debian's interpreter, where the install script puts python3-jsonschema.
  const python = existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
  const out = execFileSync(python, [join(here, 'check_schemas.py')], { input: JSON.stringify(dump) }).toString();
  assert.equal(out.trim(), `ok ${dump.tools.length * 2} schemas, ${dump.samples.length} samples`);
});

// Resolves references and picks the alternative the value matches, then checks that the value's
// keys come in the order of the schema's properties and that every required key is there.
function checkKeyOrder(rootSchema, schema, value, path) {
  if (schema === true || value === null || typeof value !== 'object') return;
  if (schema.$ref) return checkKeyOrder(rootSchema, rootSchema.$defs[schema.$ref.split('/').pop()], value, path);
  for (const key of ['anyOf', 'oneOf']) {
    if (!schema[key]) continue;
    const ajv = validator();
    const matching = schema[key].filter((alt) => ajv.compile({ ...alt, $defs: rootSchema.$defs })(value));
    assert.equal(matching.length, 1, `${path}: one ${key} alternative`);
    return checkKeyOrder(rootSchema, matching[0], value, path);
  }
  if (Array.isArray(value)) {
    value.forEach((v, i) => checkKeyOrder(rootSchema, schema.items ?? true, v, `${path}[${i}]`));
    return;
  }
  if (!schema.properties) return;
  const order = Object.keys(schema.properties);
  const positions = Object.keys(value).map((k) => order.indexOf(k));
  assert.ok(!positions.includes(-1), `${path}: unknown key among ${Object.keys(value)}`);
  assert.deepEqual(positions, [...positions].sort((a, b) => a - b), `${path}: keys out of order`);
  for (const key of schema.required ?? []) assert.ok(key in value, `${path}: required ${key} missing`);
  for (const [key, v] of Object.entries(value)) checkKeyOrder(rootSchema, schema.properties[key], v, `${path}.${key}`);
}

test('records written by the real writers validate against their schemas, in key order', () => {
  const covered = new Set();
  for (const sample of dump.samples) {
    const validate = compiled.get(sample.tool)[sample.schema];
    assert.ok(validate(sample.value), `${sample.tool} ${sample.schema} (${sample.what}): ${JSON.stringify(validate.errors)}`);
    checkKeyOrder(tools.get(sample.tool)[sample.schema], tools.get(sample.tool)[sample.schema], sample.value, `${sample.tool}`);
    covered.add(`${sample.tool}.${sample.schema}`);
  }
  assert.equal(covered.size, 32, 'a sample for every schema');
});

test('clearly invalid arguments are refused by the input schemas', () => {
  const refused = [
    ['run_script', {}],
    ['run_script', { code: 5 }],
    ['run_script', { code: 'x', release: 'yes' }],
    ['run_script', { code: 'x', release: null }],
    ['run_script', { code: 'x', args: ['a', 1] }],
    ['run_script', { code: 'x', args: null }],
    ['run_script', { code: 'x', timeout_s: '5' }],
    ['run_script', { code: 'x', max_output_chars: -1 }],
    ['run_script', { code: 'x', max_output_chars: 1000.5 }],
    ['run_script', { code: 'x', crates: 3 }],
    ['run_script', { code: 'x', crates: ['rand'] }],
    ['check_script', { code: 'x', clippy: 'true' }],
    ['complete', { code: 'x', line: 1 }],
    ['hover', { code: 'x', line: 1, column: -1 }],
    ['crate_search', { take: 3 }],
    ['export_project', { code: 'x' }],
    ['build_app', { output_exe: '/x' }],
    ['open_script', { code: 'x', crates: true }],
    ['set_open_script', { tab_id: 't1' }],
    ['run_open_script', { timeout_s: true }],
    ['read_app_log', { lines: 'many' }],
    ['get_open_script', { tab_id: 7 }],
  ];
  for (const [tool, args] of refused) {
    assert.ok(!compiled.get(tool).input(args), `${tool} accepted ${JSON.stringify(args)}`);
  }
  assert.ok(compiled.get('run_script').input({ code: 'x', crates: null, stdin: null, timeout_s: -3 }));
  assert.ok(compiled.get('list_tabs').input({ anything: [1, 2] }));
});
