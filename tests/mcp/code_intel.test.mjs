// hover and complete through the zephrin_mcp program and real MCP clients, answered by the scripted
// rust-analyzer stand-in that the toolchain look-up finds in the test's cargo home; a close in the
// middle of a call; a frame past the bound; and, with no rust-analyzer or with it switched off, the
// failure texts of both tools while the server keeps serving. A hover text of any length is code_intel_memory.test.mjs's.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { compileSchemas, flavors, recordedExitCodes, waitFor } from './mcp_clients.mjs';
import { alive, gone, leftBinSources, pidsFrom, program } from './mcp_tools_support.mjs';
import { CODE, standinHome } from './code_intel_standin.mjs';

const EDITED = 'let a = 2;\nlet b = a * 2;\n';
// A header of its own: another crate set than CODE's.
const HEADER = '//! ```cargo\n//! [dependencies]\n//! anyhow = "1"\n//! ```\n';
const HEADERED = `${HEADER}let s = "é"; let t = s;\n`;

/** The stand-in's echo of a position: the wrapper line and character it got, and that line's text. */
const echo = (line, character, text) => `${line}:${character} ${text}`;
/** The UTF-8 bytes of the first `column - 1` characters of `text`. */
const bytesBefore = (text, column) => Buffer.byteLength([...text].slice(0, column - 1).join(''));

for (const flavor of flavors) {
  describe(`code intelligence with ${flavor.name}`, { timeout: 120_000 }, () => {
    test('hover and complete against one server per crate set, documents in step', async () => {
      const ra = standinHome('zephrin-code-intel-');
      let conn;
      try {
        conn = await flavor.make({ program, env: ra.env, exitDir: ra.dir });
        const validators = compileSchemas(await conn.listTools());
        const call = async (name, args) => {
          const r = await conn.callTool(name, args, { timeout: 60_000 });
          assert.equal(r.isError, false, `${name} failed: ${r.content?.[0]?.text}`);
          assert.deepEqual(JSON.parse(r.content[0].text), r.structuredContent);
          assert.ok(validators.get(name)(r.structuredContent), `${name}: ${JSON.stringify(validators.get(name).errors)}`);
          return r.structuredContent;
        };
        const hover = async (code, line, column, extra = {}) => (await call('hover', { code, line, column, ...extra })).contents;

        // Script line 2, column 9 is the `a` of `a + 1`: wrapper line 2, under the generated line.
        assert.equal(await hover(CODE, 2, 9), echo(2, 8, 'let b = a + 1;'));
        const [a] = ra.starts();
        assert.equal(ra.starts().length, 1);
        assert.deepEqual(ra.received(a.pid, 'textDocument/didOpen').map((p) => p.textDocument.version), [1]);
        // The same text again, now for a completion: nothing is sent; line 0 asks at line 1.
        assert.deepEqual(await call('complete', { code: CODE, line: 0, column: 1 }), {
          items: [{ label: echo(1, 0, 'let a = 1;'), kind: 'text' }], truncated: false,
        });
        assert.equal(ra.received(a.pid, 'textDocument/didChange').length, 0);

        // Other code in the same crate set: exactly one full-text change with the next version.
        assert.equal(await hover(EDITED, 2, 13), echo(2, 12, 'let b = a * 2;'));
        const changes = ra.received(a.pid, 'textDocument/didChange');
        assert.equal(changes.length, 1);
        assert.equal(changes[0].textDocument.version, 2);
        assert.equal(changes[0].contentChanges.length, 1);
        assert.deepEqual(Object.keys(changes[0].contentChanges[0]), ['text']);
        // The whole generated text: the script's lines under the generated line.
        const whole = changes[0].contentChanges[0].text.split('\n');
        assert.deepEqual(whole.slice(1, 3), EDITED.split('\n').slice(0, 2), whole.join('\n'));
        const uri = ra.received(a.pid, 'textDocument/didOpen')[0].textDocument.uri;

        // A header of its own moves the script to another crate set: closed in the first server,
        // opened in a second one with the next version. Its lines go to the server one line down
        // (the generated line), a header line included (the wrapper blanks it); the column counts
        // bytes (é is two).
        const line5 = HEADERED.split('\n')[4];
        assert.equal(await hover(HEADERED, 5, 19), echo(5, bytesBefore(line5, 19), line5));
        assert.equal(await hover(HEADERED, 1, 4), echo(1, 3, ''));
        await waitFor('didClose in the old server', () => ra.received(a.pid, 'textDocument/didClose').length === 1, 5_000);
        assert.equal(ra.received(a.pid, 'textDocument/didClose')[0].textDocument.uri, uri);
        const [, b] = ra.starts();
        assert.equal(ra.starts().length, 2);
        assert.notEqual(b.cwd, a.cwd);
        assert.deepEqual(ra.received(b.pid, 'textDocument/didOpen').map((p) => p.textDocument.version), [3]);

        // The crates argument gives the same crate set, so the same server; the caret moves down
        // by the merged header.
        const plain = 'let a = 1;\nlet b = a + 1;\n';
        assert.equal(await hover(plain, 2, 5, { crates: { anyhow: '1' } }), echo(6, 4, 'let b = a + 1;'));
        assert.equal(ra.starts().length, 2);
        // A header that loses a line in the merge: the caret moves up by one, and a caret inside
        // the agent's own header stays where it is.
        const noted = `//! note\n${HEADER}let c = 3;\n`;
        assert.equal(await hover(noted, 6, 5, { crates: 'anyhow = "1"' }), echo(5, 4, 'let c = 3;'));
        assert.equal(await hover(noted, 1, 1, { crates: 'anyhow = "1"' }), echo(1, 0, ''));
        assert.equal(ra.starts().length, 2);

        // Back to the first crate set: its server is still there and opens the document again.
        assert.equal(await hover(CODE, 3, 1), echo(3, 0, 'println!("{b}");'));
        assert.equal(ra.starts().length, 2);
        const reopened = ra.received(a.pid, 'textDocument/didOpen').map((p) => p.textDocument.version);
        assert.equal(reopened.length, 2);
        const version = reopened[1];

        // Two calls at once, each with its own code, are each answered for their own code.
        const [h, c] = await Promise.all([
          hover('let x = 1;\nlet here = x;\n', 2, 5),
          call('complete', { code: 'let y = 1;\nlet there = y;\n', line: 2, column: 5 }),
        ]);
        assert.equal(h, echo(2, 4, 'let here = x;'));
        assert.equal(c.items[0].label, echo(2, 4, 'let there = y;'));

        // A server that died is replaced by the next call, which opens the unchanged document
        // again with the version it has.
        assert.equal(await hover(CODE, 1, 1), echo(1, 0, 'let a = 1;'));
        const current = ra.received(a.pid, 'textDocument/didChange').at(-1).textDocument.version;
        assert.ok(current > version);
        process.kill(a.pid, 'SIGKILL');
        await gone([a.pid]);
        assert.equal(await hover(CODE, 2, 1), echo(2, 0, 'let b = a + 1;'));
        const restarted = ra.starts()[2];
        assert.equal(ra.starts().length, 3);
        assert.equal(restarted.cwd, a.cwd);
        assert.deepEqual(ra.received(restarted.pid, 'textDocument/didOpen').map((p) => p.textDocument.version), [current]);

        // Completion answers are read back into the script: an edit on the generated line lies
        // outside it and its item is dropped, as is an item that cannot be read.
        const at = (line, from, to) => ({ start: { line, character: from }, end: { line, character: to } });
        ra.setRules({
          completion: {
            isIncomplete: false,
            items: [
              { label: 'alpha', kind: 3, detail: 'fn()', textEdit: { range: at(2, 8, 9), newText: 'alpha()' } },
              { label: 'outside', kind: 3, textEdit: { range: at(0, 0, 1), newText: 'x' } },
              { label: 'same', kind: 14, insertText: 'same' },
              { label: 5 },
            ],
          },
        });
        assert.deepEqual(await call('complete', { code: CODE, line: 2, column: 9 }), {
          items: [
            { label: 'alpha', kind: 'function', detail: 'fn()', insert_text: 'alpha()' },
            { label: 'same', kind: 'keyword' },
          ],
          truncated: false,
        });
        assert.deepEqual(await call('complete', { code: CODE, line: 2, column: 9, max_items: 1 }), {
          items: [{ label: 'alpha', kind: 'function', detail: 'fn()', insert_text: 'alpha()' }],
          truncated: true,
        });

        // Closing the client ends the server, every rust-analyzer it started is gone, and the
        // intelligence name's bin source has left its crate set.
        const pids = ra.starts().map((s) => s.pid);
        assert.ok(pids.slice(1).every(alive));
        assert.equal(leftBinSources(ra.home).length, 1);
        await conn.close();
        conn = undefined;
        await gone(pids);
        assert.deepEqual(recordedExitCodes(ra.dir), [0]);
        assert.deepEqual(leftBinSources(ra.home), []);
      } finally {
        await conn?.close();
        ra.remove();
      }
    });

    test('closing the client mid-call ends a server that still loads and ignores shutdown, and its helper', async () => {
      const ra = standinHome('zephrin-code-intel-close-');
      ra.setRules({ status: 'silent', ignore_shutdown: true, grandchild: true, hover: 'echo' });
      let conn;
      try {
        conn = await flavor.make({ program, env: ra.env, exitDir: ra.dir });
        const pending = conn.callTool('hover', { code: CODE, line: 1, column: 1 }, { timeout: 60_000 }).catch((e) => e);
        await waitFor('a server start', () => ra.starts().length === 1, 5_000);
        const [{ pid }] = ra.starts();
        await waitFor('the server initialized', () => ra.received(pid, 'initialized').length === 1, 5_000);
        const helper = await pidsFrom(join(ra.dir, 'ra', `grandchild-${pid}.pid`));
        assert.ok(helper.every(alive));
        await conn.close();
        conn = undefined;
        await pending;
        await gone([pid, ...helper]);
        assert.deepEqual(recordedExitCodes(ra.dir), [0]);
      } finally {
        await conn?.close();
        ra.remove();
      }
    });

    test('a frame past the bound ends the server, and hover says its size and the bound', async () => {
      const ra = standinHome('zephrin-code-intel-frame-');
      ra.setRules({ announce: 2 ** 40 });
      let conn;
      try {
        conn = await flavor.make({ program, env: ra.env, exitDir: ra.dir });
        const r = await conn.callTool('hover', { code: CODE, line: 1, column: 1 }, { timeout: 60_000 });
        assert.equal(r.isError, true, r.content?.[0]?.text);
        assert.equal(
          r.content[0].text,
          "rust-analyzer: protocol error: rust-analyzer's output cannot be read (frame of 1099511627776 bytes " +
            'announced, past the bound of 268435456 bytes), so it was stopped',
        );
        await gone(ra.starts().map((s) => s.pid));
      } finally {
        await conn?.close();
        ra.remove();
      }
    });

    // With rust-analyzer missing, or switched off in the settings, both tools fail with the hub's
    // text, each call tries again, and the other tools go on working.
    const unavailable = [
      {
        name: 'no rust-analyzer anywhere',
        withServer: false,
        text: 'rust-analyzer: could not start rust-analyzer: No such file or directory (os error 2)',
      },
      { name: 'switched off in the settings', settings: { rust_analyzer: false }, text: 'rust-analyzer: rust-analyzer is not running' },
    ];
    for (const c of unavailable) {
      test(`${c.name}: both tools fail with its text and the server keeps serving`, async () => {
        const ra = standinHome('zephrin-code-intel-none-', { withServer: c.withServer ?? true });
        if (c.settings) writeFileSync(join(ra.home, 'settings.json'), JSON.stringify(c.settings));
        let conn;
        try {
          conn = await flavor.make({ program, env: ra.env, exitDir: ra.dir });
          const failure = async (name, args) => {
            const r = await conn.callTool(name, args, { timeout: 60_000 });
            assert.equal(r.isError, true, `${name} succeeded: ${r.content?.[0]?.text}`);
            assert.equal(r.content.length, 1);
            return r.content[0].text;
          };
          assert.equal(await failure('hover', { code: CODE, line: 1, column: 1 }), c.text);
          assert.equal(await failure('complete', { code: CODE, line: 2, column: 3 }), c.text);
          const metrics = await conn.callTool('metrics_summary', {}, { timeout: 60_000 });
          assert.equal(metrics.isError, false, metrics.content?.[0]?.text);
          assert.equal(await failure('hover', { code: HEADERED, line: 5, column: 1 }), c.text);
          assert.deepEqual(ra.starts(), []);
          await conn.close();
          conn = undefined;
          assert.deepEqual(recordedExitCodes(ra.dir), [0]);
        } finally {
          await conn?.close();
          ra.remove();
        }
      });
    }
  });
}
