// zephrin_mcp --attach with real MCP clients against the window double: the window tools come and
// go with the window, each change announced; the tools and get_last_output go through the window;
// export_project asks the window first; a window of another user hears nothing.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

import { binaryDir, compileSchemas, flavors, helperPath, tempDir, waitFor, within } from './mcp_clients.mjs';

const program = join(binaryDir, 'mcp', 'zephrin_mcp');
// The same program with a window answer time-out of 1.5 s instead of 600 s.
const quickAnswerProgram = helperPath('quick_answer_mcp_helper');
const WINDOW_TOOLS = ['list_tabs', 'get_open_script', 'open_script', 'set_open_script', 'run_open_script'];
const NO_WINDOW = 'No Zephrin window is listening. Start Zephrin (the desktop app), then try again.';
const TIMED_OUT =
  'Zephrin did not answer in time. If a question is open in the Zephrin window, answer it; then try again.';
const LOST_AFTER_SENT = (why) =>
  `The connection to Zephrin was lost after the request was sent (${why}). It may or may not have been carried out; check the Zephrin window before trying again.`;
const OTHER_USER =
  'The attach pipe is owned by another user, so it was not trusted. Close the program that owns it.';
// Who the hello names: the handshake's clientInfo, or in the stateless era the request's own.
const CLIENTS = {
  'sdk 1.x': ['node-sdk-1', '1.0.0'],
  'client 2.x, handshake': ['node-client-2', '2.0.0'],
  'client 2.x, server/discover': ['node-client-2', '2.0.0'],
};

/**
 * Starts the window double on the server's socket; resolves once it listens. `server.close()`
 * stops a double that a failed test left running, so node is not kept waiting on its pipe.
 */
async function startWindow(server, record, options = []) {
  const socket = join(server.runtime, `zephrin-attach-${process.getuid()}`);
  const child = spawn(helperPath('window_double_helper'), ['--socket', socket, '--record', record, ...options], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    await within('the window double to end', exited, 10_000);
  };
  server.windows.push(stop);
  const lines = createInterface({ input: child.stdout });
  const listening = new Promise((resolve, reject) => {
    lines.once('line', (line) => (line === 'listening' ? resolve() : reject(new Error(line))));
    exited.then((code) => reject(new Error(`the window double ended with ${code}`)));
  });
  await within('the window double to listen', listening, 10_000);
  return { stop };
}

function entries(record) {
  if (!existsSync(record)) return [];
  return readFileSync(record, 'utf8')
    .split('\n')
    .filter((l) => l)
    .map((l) => JSON.parse(l));
}

function requests(record) {
  return entries(record)
    .filter((e) => e.event === 'line')
    .map((e) => JSON.parse(e.line));
}

/** Each request the double received as [connection number, op, id]. */
function conversation(record) {
  return entries(record)
    .filter((e) => e.event === 'line')
    .map((e) => {
      const request = JSON.parse(e.line);
      return [e.conn, request.op, request.id];
    });
}

/** One server with --attach, its temporary folders and the tool lists its changes announced. */
async function attachedServer(flavor, serverProgram = program) {
  const tmp = tempDir('zephrin-attach-');
  const runtimeDir = tempDir('zephrin-runtime-'); // mkdtemp: 0700, a private folder of ours
  const changes = [];
  const conn = await flavor.make({
    program: serverProgram,
    args: ['--attach'],
    env: { ZEPHRIN_HOME: join(tmp.dir, 'home'), XDG_RUNTIME_DIR: runtimeDir.dir },
    exitDir: tmp.dir,
    onToolsChanged: (err, tools) => changes.push(err ? err : tools.map((t) => t.name)),
  });
  const windows = [];
  return {
    conn,
    changes,
    windows,
    tmp: tmp.dir,
    runtime: runtimeDir.dir,
    close: async () => {
      await Promise.all(windows.map((stop) => stop()));
      await conn.close();
      tmp.remove();
      runtimeDir.remove();
    },
  };
}

/** Calls a tool and checks a successful result against the tool's output schema. */
async function call(conn, validators, name, args) {
  const result = await conn.callTool(name, args);
  if (!result.isError) {
    const validate = validators.get(name);
    assert.ok(validate(result.structuredContent), `${name}: ${JSON.stringify(validate.errors)}`);
    assert.deepEqual(JSON.parse(result.content[0].text), result.structuredContent);
  }
  return result;
}

const windowToolsOf = (names) => names.filter((n) => WINDOW_TOOLS.includes(n));

for (const flavor of flavors) {
  describe(`zephrin_mcp --attach with ${flavor.name}`, { timeout: 120_000 }, () => {
    test('the window tools follow the window, and the tools go through it', async () => {
      const server = await attachedServer(flavor);
      const { conn, changes } = server;
      const record = join(server.tmp, 'record.jsonl');
      try {
        // The era decides the road of tools/list_changed: after the handshake a plain notification,
        // in the stateless era one on the client's subscriptions/listen stream.
        assert.equal(conn.era(), flavor.era);
        const before = (await conn.listTools()).map((t) => t.name);
        assert.equal(before.length, 11);
        assert.deepEqual(windowToolsOf(before), []);
        assert.equal((await conn.callTool('get_last_output', {})).structuredContent.char_limit, 200000);

        let window = await startWindow(server, record, ['--tab', 'first=let x = 1;\nprintln!("{x}");']);
        await waitFor('the list to grow', () => changes.length >= 1);
        assert.deepEqual(windowToolsOf(changes.at(-1)), WINDOW_TOOLS);
        const tools = await conn.listTools();
        assert.equal(tools.length, 16);
        const validators = compileSchemas(tools);

        const tabs = await call(conn, validators, 'list_tabs', {});
        assert.equal(tabs.structuredContent.tabs[0].name, 'first');
        const open = await call(conn, validators, 'get_open_script', {});
        assert.equal(open.structuredContent.code, 'let x = 1;\nprintln!("{x}");');
        const opened = await call(conn, validators, 'open_script', { code: 'fn main() {}', name: 'second', crates: { serde: '1' } });
        assert.equal(opened.structuredContent.tab_count, 2);
        const set = await call(conn, validators, 'set_open_script', { code: 'a\nb', tab_id: 'tab-1' });
        assert.equal(set.structuredContent.new_lines, 2);
        const ran = await call(conn, validators, 'run_open_script', { tab_id: 'tab-1', timeout_s: 30 });
        assert.equal(ran.structuredContent.status, 'success');
        assert.equal(ran.structuredContent.name, 'first');
        const last = await call(conn, validators, 'get_last_output', { tab_id: 'tab-1', max_chars: 50 });
        assert.equal(last.structuredContent.char_limit, 50);
        assert.match(last.structuredContent.segments[0].text, /first ran 2 lines/);
        const refused = await conn.callTool('get_open_script', { tab_id: 'tab-9' });
        assert.equal(refused.isError, true);
        assert.equal(refused.content[0].text, 'invalid arguments for window: There is no tab tab-9.');

        const sent = requests(record);
        assert.equal(sent[0].op, 'hello');
        assert.deepEqual([sent[0].client_name, sent[0].client_version], CLIENTS[flavor.name]);
        assert.deepEqual(
          sent.slice(1).map((r) => r.op),
          ['list_tabs', 'get_open_script', 'open_script', 'set_open_script', 'run_open_script', 'get_last_output', 'get_open_script'],
        );
        assert.deepEqual(sent[3].args, { code: 'fn main() {}', name: 'second', crates: { serde: '1' } });
        assert.deepEqual(sent[5].args, { tab_id: 'tab-1', timeout_s: 30 });

        // A window that has gone shows at the next call, and the list shrinks.
        await window.stop();
        const gone = await conn.callTool('list_tabs', {});
        assert.equal(gone.isError, true);
        assert.equal(gone.content[0].text, NO_WINDOW);
        await waitFor('the list to shrink', () => changes.length >= 2);
        assert.deepEqual(windowToolsOf(changes.at(-1)), []);
        assert.equal((await conn.listTools()).length, 11);
        const gated = await conn.callTool('list_tabs', {});
        assert.equal(gated.isError, true);
        assert.match(gated.content[0].text, /^No Zephrin window is attached\./);
        assert.deepEqual(conn.errors.map(String), []);
      } finally {
        await server.close();
      }
    });

    test('export_project and build_app ask the window: declined writes nothing, allowed writes the project', async () => {
      const server = await attachedServer(flavor);
      const { conn, changes } = server;
      try {
        const code = 'println!("hi");';
        const declinedRecord = join(server.tmp, 'declined.jsonl');
        let window = await startWindow(server, declinedRecord, ['--confirm', 'deny']);
        await waitFor('the list to grow', () => changes.length >= 1);
        const out1 = join(server.tmp, 'declined-project');
        const exe = join(server.tmp, 'bin', 'declined-tool');
        const asks = [
          {
            tool: 'export_project',
            args: { code, output_folder: out1 },
            written: out1,
            title: `Write a Cargo project made from this script into '${out1}'.`,
            label: 'Script to export (1 lines)',
          },
          {
            tool: 'build_app',
            args: { code, output_exe: exe },
            written: exe,
            title: `Build a release exe from this script and write it to '${exe}'. This runs cargo on this computer.`,
            label: 'Script to build (1 lines)',
          },
        ];
        for (const ask of asks) {
          const declined = await conn.callTool(ask.tool, ask.args);
          assert.equal(declined.isError, true, ask.tool);
          assert.equal(declined.content[0].text, `The user declined: ${ask.title}`);
          assert.equal(existsSync(ask.written), false, ask.tool);
        }
        const questions = requests(declinedRecord).filter((r) => r.op === 'confirm_action');
        assert.deepEqual(
          questions.map((q) => q.args),
          asks.map((ask) => ({ tool: ask.tool, title: ask.title, detail: code, detail_label: ask.label })),
        );
        await window.stop();
        await conn.callTool('list_tabs', {}); // notices the window is gone
        await waitFor('the list to shrink', () => changes.length >= 2);

        const allowedRecord = join(server.tmp, 'allowed.jsonl');
        window = await startWindow(server, allowedRecord, ['--confirm', 'allow']);
        await waitFor('the list to grow again', () => changes.length >= 3);
        const out2 = join(server.tmp, 'allowed-project');
        const allowed = await conn.callTool('export_project', { code, output_folder: out2 });
        assert.notEqual(allowed.isError, true, JSON.stringify(allowed.content));
        assert.ok(existsSync(join(out2, 'Cargo.toml')));
        assert.ok(existsSync(join(out2, 'src', 'main.rs')));
        assert.equal(requests(allowedRecord).filter((r) => r.op === 'confirm_action').length, 1);
        await window.stop();
      } finally {
        await server.close();
      }
    });

    test('a window that does not answer in time: the text, then the connection kept or dropped', async () => {
      const server = await attachedServer(flavor, quickAnswerProgram);
      const { conn, changes } = server;
      const record = join(server.tmp, 'record.jsonl');
      try {
        // run_open_script is never answered; list_tabs is answered 6 s late, well after the 1.5 s
        // time-out even on a loaded machine, where the time-out's own timer may fire late.
        await startWindow(server, record, ['--tab', 'first=1', '--fault', 'run_open_script=silent', '--fault', 'list_tabs=late:6000']);
        await waitFor('the list to grow', () => changes.length >= 1);
        const texts = [];
        const step = async (name) => {
          const result = await conn.callTool(name, {});
          texts.push(result.isError ? result.content[0].text : 'ok');
        };
        await step('run_open_script');
        await step('get_open_script'); // the connection was kept: no new hello
        await step('list_tabs');
        await waitFor('the late answer', () => entries(record).some((e) => e.event === 'answer' && e.op === 'list_tabs'), 30_000);
        await step('get_open_script'); // reads the late answer first
        await step('get_open_script'); // connects and greets afresh
        assert.deepEqual(texts, [
          TIMED_OUT,
          'ok',
          TIMED_OUT,
          LOST_AFTER_SENT('Zephrin answered a different request than the one sent'),
          'ok',
        ]);
        // The double serves each connection on a thread of its own: the first one's last request may
        // still be unread there when the second connection has been answered. Its end comes after it.
        await waitFor('the first connection to close', () => entries(record).some((e) => e.event === 'closed' && e.conn === 1));
        // Ids keep growing across the new connection. Compared in id order: the double reads its two
        // connections side by side, so the last request of the first can be logged after the second's
        // greeting.
        assert.deepEqual(conversation(record).sort((a, b) => a[2] - b[2]), [
          [1, 'hello', 1],
          [1, 'run_open_script', 2],
          [1, 'get_open_script', 3],
          [1, 'list_tabs', 4],
          [1, 'get_open_script', 5],
          [2, 'hello', 6],
          [2, 'get_open_script', 7],
        ]);
      } finally {
        await server.close();
      }
    });

    test('a call cancelled while the window works closes its connection; the next call greets anew', async () => {
      const server = await attachedServer(flavor);
      const { conn, changes } = server;
      const record = join(server.tmp, 'record.jsonl');
      try {
        await startWindow(server, record, ['--tab', 'first=1', '--fault', 'run_open_script=silent']);
        await waitFor('the list to grow', () => changes.length >= 1);
        const controller = new AbortController();
        const pending = conn.callTool('run_open_script', {}, { signal: controller.signal });
        const arrived = () => requests(record).some((r) => r.op === 'run_open_script');
        await waitFor('the run to reach the window', arrived);
        controller.abort('the agent gives up');
        await assert.rejects(pending);
        await waitFor('the first connection to close', () => entries(record).some((e) => e.event === 'closed' && e.conn === 1));
        const after = await conn.callTool('get_open_script', {});
        assert.notEqual(after.isError, true, JSON.stringify(after.content));
        assert.deepEqual(conversation(record), [
          [1, 'hello', 1],
          [1, 'run_open_script', 2],
          [2, 'hello', 3],
          [2, 'get_open_script', 4],
        ]);
        assert.deepEqual(conn.errors.map(String), []);
      } finally {
        await server.close();
      }
    });

    test('a window run by another user hears nothing', { skip: process.getuid() !== 0 && 'needs root' }, async () => {
      const server = await attachedServer(flavor);
      const { conn, changes } = server;
      const record = join(server.tmp, 'record.jsonl');
      try {
        const window = await startWindow(server, record, ['--listen-as-uid', '65534']);
        await waitFor('the list to grow', () => changes.length >= 1);
        const refused = await conn.callTool('list_tabs', {});
        assert.equal(refused.isError, true);
        assert.equal(refused.content[0].text, OTHER_USER);
        await waitFor('the double to see the connection end', () => entries(record).some((e) => e.event === 'closed'));
        assert.deepEqual(
          entries(record)
            .filter((e) => e.event === 'closed')
            .map((e) => e.bytes),
          [0],
        );
        await window.stop();
      } finally {
        await server.close();
      }
    });
  });
}
