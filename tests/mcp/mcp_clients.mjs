// The real MCP clients, each behind the same small interface, so one test body runs against all:
// @modelcontextprotocol/sdk 1.x (initialize handshake), and @modelcontextprotocol/client 2.x both
// in its default handshake mode and probing server/discover first (stateless when answered).
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { Client as Client1 } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport as Stdio1 } from '@modelcontextprotocol/sdk/client/stdio.js';
import { Client as Client2 } from '@modelcontextprotocol/client';
import { StdioClientTransport as Stdio2 } from '@modelcontextprotocol/client/stdio';
import Ajv2020Module from 'ajv/dist/2020.js';

const Ajv2020 = Ajv2020Module.default ?? Ajv2020Module;

export const binaryDir = process.env.ZEPHRIN_BINARY_DIR;
if (!binaryDir) throw new Error('ZEPHRIN_BINARY_DIR is not set');
// The version of project() in CMakeLists.txt, which the programs must report.
export const version = process.env.ZEPHRIN_VERSION;
if (!version) throw new Error('ZEPHRIN_VERSION is not set');

export function helperPath(name) {
  return join(binaryDir, 'tests', 'helpers', name);
}

/** Waits until `predicate()` holds; fails naming `what` once `ms` have passed. */
export async function waitFor(what, predicate, ms = 10_000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (predicate()) return;
    await new Promise((r) => setTimeout(r, 20));
  }
  if (!predicate()) throw new Error(`timed out after ${ms} ms waiting for ${what}`);
}

/** Settles as `promise` does, or fails naming `what` once `ms` have passed. */
/**
 * Asserts that two texts that may be long are equal. Node's runner prints the difference of two
 * long texts for minutes, so the lengths are compared first, then the first place they differ is
 * shown in a few characters of each.
 */
export function assertSameText(actual, expected, what = 'the text') {
  assert.equal(typeof actual, 'string', `${what} is not a text`);
  assert.ok(actual.length === expected.length, `${what} has ${actual.length} characters, not ${expected.length}`);
  if (actual === expected) return;
  let at = 0;
  while (actual[at] === expected[at]) ++at;
  const excerpt = (text) => JSON.stringify(text.slice(at, at + 40));
  assert.fail(`${what} differs from character ${at} on: ${excerpt(actual)} where ${excerpt(expected)} was expected`);
}

export function within(what, promise, ms = 30_000) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms waiting for ${what}`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

/** A fresh temporary folder, removed by the returned function. */
export function tempDir(prefix) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

/**
 * The server command with its `args`, run through a shell that records the server's exit code in
 * `${exitDir}/exit.<pid>` once it ends (a server that had to be killed leaves no file).
 */
function recordingCommand(program, exitDir, args = []) {
  return {
    command: '/bin/sh',
    args: ['-c', '"$0" "$@"; echo $? > "$ZEPHRIN_TEST_EXIT_DIR/exit.$$"', program, ...args],
    env: { ZEPHRIN_TEST_EXIT_DIR: exitDir },
  };
}

/** Exit codes recorded so far in `exitDir`. */
export function recordedExitCodes(exitDir) {
  return readdirSync(exitDir)
    .filter((f) => f.startsWith('exit.'))
    .map((f) => Number(readFileSync(join(exitDir, f), 'utf8').trim()));
}

export const flavors = [
  { name: 'sdk 1.x', era: 'handshake', make: makeClient1 },
  { name: 'client 2.x, handshake', era: 'handshake', make: (o) => makeClient2(o, false) },
  { name: 'client 2.x, server/discover', era: 'stateless', make: (o) => makeClient2(o, true) },
];

/**
 * Connects one client flavor to `program` started with `args`. `env` is added to the server's environment;
 * `onToolsChanged(tools)` is called with the refreshed tool list after each list_changed.
 */
async function makeClient1({ program, args, env, exitDir, onToolsChanged }) {
  const errors = [];
  const client = new Client1(
    { name: 'node-sdk-1', version: '1.0.0' },
    { listChanged: { tools: { onChanged: (err, tools) => onToolsChanged?.(err, tools), debounceMs: 0 } } },
  );
  client.onerror = (e) => errors.push(e);
  const cmd = recordingCommand(program, exitDir, args);
  const transport = new Stdio1({ command: cmd.command, args: cmd.args, env: { ...process.env, ...env, ...cmd.env } });
  await within('the server to connect', client.connect(transport), 60_000);
  return {
    client,
    errors,
    era: () => 'handshake',
    listTools: async () => (await client.listTools()).tools,
    callTool: (name, args, options) => client.callTool({ name, arguments: args }, undefined, options),
    close: () => within('the client to close', client.close(), 15_000),
  };
}

async function makeClient2({ program, args, env, exitDir, onToolsChanged }, probe) {
  const errors = [];
  const client = new Client2(
    { name: 'node-client-2', version: '2.0.0' },
    {
      ...(probe ? { versionNegotiation: { mode: 'auto' } } : {}),
      listChanged: { tools: { onChanged: (err, tools) => onToolsChanged?.(err, tools), debounceMs: 0 } },
    },
  );
  client.onerror = (e) => errors.push(e);
  const cmd = recordingCommand(program, exitDir, args);
  const transport = new Stdio2({ command: cmd.command, args: cmd.args, env: { ...process.env, ...env, ...cmd.env } });
  await within('the server to connect', client.connect(transport), 60_000);
  return {
    client,
    errors,
    era: () => (client.getProtocolEra() === 'modern' ? 'stateless' : 'handshake'),
    listTools: async () => (await client.listTools(undefined, { cacheMode: 'refresh' })).tools,
    callTool: (name, args, options) => client.callTool({ name, arguments: args }, options),
    close: () => within('the client to close', client.close(), 15_000),
  };
}

// The integer and float formats of the tool schemas, range-checked (64-bit bounds as the nearest
// doubles, since JSON numbers beyond 2^53 lose their last digits).
const integer = (min, max) => ({ type: 'number', validate: (n) => Number.isInteger(n) && n >= min && n <= max });
export function schemaValidator() {
  const ajv = new Ajv2020({ strict: true, allErrors: true });
  ajv.addFormat('uint', integer(0, 2 ** 64 - 1));
  ajv.addFormat('uint64', integer(0, 2 ** 64 - 1));
  ajv.addFormat('uint32', integer(0, 2 ** 32 - 1));
  ajv.addFormat('int32', integer(-(2 ** 31), 2 ** 31 - 1));
  ajv.addFormat('double', { type: 'number', validate: (n) => Number.isFinite(n) });
  return ajv;
}

/** Compiles every tool's schemas under JSON Schema 2020-12; returns name → output validator. */
export function compileSchemas(tools) {
  const validators = new Map();
  for (const tool of tools) {
    // One validator per schema: the roots carry definitions of the same names.
    schemaValidator().compile(tool.inputSchema);
    if (tool.outputSchema) validators.set(tool.name, schemaValidator().compile(tool.outputSchema));
  }
  return validators;
}
