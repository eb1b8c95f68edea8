// Real MCP clients against a test server built on the protocol layer (toy_server_helper): listing,
// concurrent and out-of-order calls, cancellation, tool list changes in both eras, and output schema
// validation.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

import { compileSchemas, flavors, helperPath, recordedExitCodes, tempDir, waitFor } from './mcp_clients.mjs';

const toy = helperPath('toy_server_helper');
const TIMEOUT = { timeout: 60_000 };

for (const flavor of flavors) {
  describe(`toy server with ${flavor.name}`, TIMEOUT, () => {
    let tmp;
    let conn;
    let changes;
    const eventsFile = () => join(tmp.dir, 'events');

    before(async () => {
      tmp = tempDir('zephrin-mcp-toy-');
      changes = [];
      conn = await flavor.make({
        program: toy,
        env: { TOY_EVENTS: eventsFile() },
        exitDir: tmp.dir,
        onToolsChanged: (err, tools) => changes.push({ err, tools }),
      });
    });

    after(async () => {
      await conn?.close();
      tmp?.remove();
    });

    test('speaks the expected era and introduces itself', async () => {
      assert.equal(conn.era(), flavor.era);
      assert.deepEqual(conn.client.getServerVersion(), { name: 'toy-server', version: '1.2.3' });
      assert.equal(conn.client.getInstructions(), 'A toy server for protocol tests.');
      assert.deepEqual(conn.client.getServerCapabilities(), { tools: { listChanged: true } });
      const who = await conn.callTool('whoami', {});
      assert.equal(who.structuredContent.era, flavor.era);
      assert.equal(who.structuredContent.protocolVersion, flavor.era === 'stateless' ? '2026-07-28' : '2025-11-25');
      assert.match(who.structuredContent.client, /^node-/);
    });

    test('lists tools whose schemas compile under JSON Schema 2020-12', async () => {
      const tools = await conn.listTools();
      const names = tools.map((t) => t.name);
      for (const name of ['add', 'echo', 'wait_for_cancel', 'wait_gate', 'open_gate', 'toggle_bonus', 'stats'])
        assert.ok(names.includes(name), `${name} missing from ${names}`);
      const add = tools.find((t) => t.name === 'add');
      assert.equal(add.description, 'Adds two numbers.');
      assert.deepEqual(add.annotations, { readOnlyHint: true });
      const validators = compileSchemas(tools);
      assert.ok(validators.has('add') && validators.has('echo'));
    });

    test('concurrent calls all come back with structured content matching the output schemas', async () => {
      const validators = compileSchemas(await conn.listTools());
      const calls = [];
      for (let i = 0; i < 40; i++) {
        calls.push(
          i % 2
            ? conn.callTool('add', { a: i, b: 0.5 }).then((r) => ({ r, name: 'add', want: { sum: i + 0.5 } }))
            : conn.callTool('echo', { text: `héllo ${i}` }).then((r) => ({
                r,
                name: 'echo',
                want: { text: `héllo ${i}`, length: Buffer.byteLength(`héllo ${i}`) },
              })),
        );
      }
      for (const { r, name, want } of await Promise.all(calls)) {
        assert.equal(r.isError, false);
        assert.deepEqual(r.structuredContent, want);
        assert.deepEqual(JSON.parse(r.content[0].text), r.structuredContent);
        const validate = validators.get(name);
        assert.ok(validate(r.structuredContent), JSON.stringify(validate.errors));
      }
    });

    test('a later call answers while an earlier one still waits', async () => {
      let waitingDone = false;
      const waiting = conn.callTool('wait_gate', { gate: `g-${flavor.name}` }).then((r) => {
        waitingDone = true;
        return r;
      });
      const echo = await conn.callTool('echo', { text: 'overtakes' });
      assert.equal(echo.structuredContent.text, 'overtakes');
      assert.equal(waitingDone, false);
      await conn.callTool('open_gate', { gate: `g-${flavor.name}` });
      assert.deepEqual((await waiting).structuredContent, { gate: `g-${flavor.name}` });
    });

    test('an aborted call cancels the handler and gets no answer', async () => {
      const before = (await conn.callTool('stats', {})).structuredContent.cancelled;
      const controller = new AbortController();
      const pending = conn.callTool('wait_for_cancel', { tag: 'aborted-call' }, { signal: controller.signal });
      // Once the call is on its way: the server reads it before the stats request that follows.
      await conn.callTool('stats', {});
      controller.abort('the test gives up');
      await assert.rejects(pending);
      const after = (await conn.callTool('stats', {})).structuredContent.cancelled;
      assert.equal(after, before + 1);
      assert.match(readFileSync(eventsFile(), 'utf8'), /cancelled aborted-call/);
      await conn.callTool('echo', { text: 'drain' });
      assert.deepEqual(
        conn.errors.map((e) => String(e)),
        [],
        'the client saw an answer it had not asked for',
      );
    });

    test('a tool list change reaches the client, which lists again', async () => {
      assert.match(readFileSync(eventsFile(), 'utf8'), flavor.era === 'stateless' ? /initialized stateless/ : /initialized handshake/);
      const seen = changes.length;
      const toggled = await conn.callTool('toggle_bonus', {});
      assert.equal(toggled.structuredContent.bonus, true);
      await waitFor('the tool list change', () => changes.length > seen);
      const { err, tools } = changes[changes.length - 1];
      assert.equal(err, null);
      assert.ok(tools.some((t) => t.name === 'bonus'), 'the refreshed list has the new tool');
      const bonus = await conn.callTool('bonus', {});
      assert.deepEqual(bonus.structuredContent, { ok: true });
    });

    test('a tool failure is a result, an unknown tool a protocol error', async () => {
      const failed = await conn.callTool('fail', {});
      assert.equal(failed.isError, true);
      assert.equal(failed.content[0].text, 'the tool failed on purpose');
      await assert.rejects(conn.callTool('no_such_tool', {}), (e) => e.code === -32602 && /unknown tool 'no_such_tool'/.test(e.message));
    });

    test('closing the client ends the server with exit code 0', async () => {
      await conn.close();
      conn = undefined;
      const codes = recordedExitCodes(tmp.dir);
      assert.ok(codes.length >= 1, 'the server had to be killed');
      assert.deepEqual(codes.filter((c) => c !== 0), []);
      assert.ok(existsSync(eventsFile()));
    });
  });
}
