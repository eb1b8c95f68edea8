// Both real MCP clients drive every tool of the built zephrin_mcp against the real toolchain, and
// check each structuredContent against the tool's output schema.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';

import { compileSchemas, flavors, recordedExitCodes, within } from './mcp_clients.mjs';
import {
  alive, gone, leftBinSources, logText, pidsFrom, program, rustHome, sharedTarget, sleeperScript, toolchainEnv,
} from './mcp_tools_support.mjs';

const LONG = { timeout: 600_000 };
// Below ctest's limit, so a call that never comes back fails naming its tool.
const CALL_LIMIT = 300_000;
const NO_WINDOW =
  "No Zephrin window is attached. Start Zephrin (the desktop app) and use the MCP server's --attach mode; this " +
  'tool acts on the window you can see.';
const ELEVEN = [
  'run_script', 'check_script', 'complete', 'hover', 'format_script', 'crate_search', 'get_last_output',
  'metrics_summary', 'read_app_log', 'export_project', 'build_app',
];
const READ_ONLY = new Set(['get_last_output', 'metrics_summary', 'read_app_log']);

function textOf(output, stream = 'stdout') {
  return output.segments.filter((s) => s.kind === 'text' && s.stream === stream).map((s) => s.text).join('');
}

for (const flavor of flavors) {
  describe(`zephrin_mcp tools with ${flavor.name}`, LONG, () => {
    let rust;
    let conn;
    let validators;

    /** A successful call whose structured content matches the tool's output schema. */
    async function call(name, args, options = {}) {
      const r = await conn.callTool(name, args, { timeout: CALL_LIMIT, ...options }).catch((e) => {
        throw new Error(`${name}: ${e.message}`);
      });
      assert.equal(r.isError, false, `${name} failed: ${r.content?.[0]?.text}`);
      assert.deepEqual(JSON.parse(r.content[0].text), r.structuredContent);
      const validate = validators.get(name);
      assert.ok(validate(r.structuredContent), `${name}: ${JSON.stringify(validate.errors)}`);
      return r.structuredContent;
    }
    /** A failed call's text. */
    async function failure(name, args) {
      const r = await conn.callTool(name, args, { timeout: CALL_LIMIT }).catch((e) => {
        throw new Error(`${name}: ${e.message}`);
      });
      assert.equal(r.isError, true, `${name} succeeded: ${r.content?.[0]?.text}`);
      assert.equal(r.structuredContent, undefined);
      assert.equal(r.content.length, 1);
      return r.content[0].text;
    }

    before(async () => {
      rust = rustHome('zephrin-mcp-tools-', ['hello-app']);
      conn = await flavor.make({ program, env: rust.env, exitDir: rust.dir });
      validators = compileSchemas(await conn.listTools());
    });

    after(async () => {
      await conn?.close();
      rust?.remove();
    });

    test('lists the eleven tools without a window, with schemas and annotations', async () => {
      const tools = await conn.listTools();
      assert.deepEqual(tools.map((t) => t.name), ELEVEN);
      for (const t of tools) {
        assert.ok(t.description && t.inputSchema && t.outputSchema, t.name);
        assert.equal(t.title, undefined);
        assert.deepEqual(t.annotations, READ_ONLY.has(t.name) ? { readOnlyHint: true, openWorldHint: false } : { readOnlyHint: false });
      }
    });

    test('run_script: statements with ?, merged crates and dump records', async () => {
      const r = await call('run_script', {
        code: 'let v: serde_json::Value = serde_json::from_str("{\\"a\\": [1, 2]}")?;\nprintln!("a={}", v["a"]);\nv.dump();',
        crates: { serde_json: '1' },
      });
      assert.equal(r.status, 'success', JSON.stringify(r));
      assert.equal(r.exit_code, 0);
      assert.equal(r.mode, 'statements');
      assert.equal(textOf(r.output), 'a=[1,2]\n');
      const records = r.output.segments.filter((s) => s.kind === 'record');
      assert.equal(records.length, 1);
      assert.equal(records[0].record.kind, 'dump');
      assert.deepEqual(records[0].record.value, { a: [1, 2] });
      assert.equal(r.leftover_processes, 0);
    });

    test('run_script: a panic and a compile error at the lines the agent sent', async () => {
      const crates = 'serde_json = "1"';
      const panicked = await call('run_script', {
        code: 'let v: Vec<i32> = Vec::new();\nlet i = v.len() + 2;\nprintln!("{}", v[i]);',
        crates,
      });
      assert.equal(panicked.status, 'failed');
      assert.equal(panicked.exit_code, 101);
      assert.equal(panicked.panic.line, 3);
      assert.match(panicked.panic.message, /index out of bounds/);
      assert.match(textOf(panicked.output, 'stderr'), /script\.rs:3:/);

      const broken = await call('run_script', { code: 'let a = 1;\nlet b: u32 = "text";\n', crates });
      assert.equal(broken.status, 'compile_error');
      const error = broken.diagnostics.find((d) => d.level === 'error');
      assert.equal(error.line, 2);
      assert.equal(error.code, 'E0308');
      assert.match(error.rendered, /script\.rs:2:/);
    });

    test('run_script: a time-out and an aborted call leave no process of the run', async () => {
      const timedOut = join(rust.dir, `timeout-${Date.now()}`);
      const t = await call('run_script', { code: sleeperScript(timedOut), timeout_s: 2 });
      assert.equal(t.status, 'timed_out');
      await gone(await pidsFrom(timedOut));

      const aborted = join(rust.dir, `abort-${Date.now()}`);
      const controller = new AbortController();
      const pending = conn.callTool('run_script', { code: sleeperScript(aborted) }, { signal: controller.signal, timeout: CALL_LIMIT });
      const pids = await pidsFrom(aborted);
      assert.ok(pids.every(alive));
      controller.abort('the agent gives up');
      await assert.rejects(pending);
      await gone(pids);
      // The cancelled run still became the last output.
      const last = await call('get_last_output', {});
      assert.equal(last.char_limit, 200000);
    });

    test('run_script: a script that kills its holder leaves no process of its own session running', async () => {
      const file = join(rust.dir, `orphan-${Date.now()}`);
      const code = [
        `let file = ${JSON.stringify(file)};`,
        'std::process::Command::new("setsid").args(["-f", "sh", "-c", "echo $$ > \\"$0\\"; exec sleep 331", file]).status()?;',
        'while !std::fs::read_to_string(file).map(|t| t.ends_with(\'\\n\')).unwrap_or(false) { std::thread::yield_now(); }',
        'let holder = std::os::unix::process::parent_id().to_string();',
        'std::process::Command::new("kill").args(["-9", &holder]).status()?;',
        'std::thread::sleep(std::time::Duration::from_secs(300));',
      ].join('\n');
      const r = await conn.callTool('run_script', { code }, { timeout: 600_000 });
      const pids = await pidsFrom(file);
      try {
        assert.equal(pids.length, 1);
        assert.ok(!pids.some(alive), `the orphan outlived its run: ${JSON.stringify(r.structuredContent ?? r.content)}`);
      } finally {
        for (const pid of pids.filter(alive)) process.kill(pid, 'SIGKILL');
      }
    });

    test('run_script: twenty megabytes come back within the budget', async () => {
      const code = 'let line = "x".repeat(1 << 20);\nfor _ in 0..20 { println!("{}", line); }\n' +
        'vec![1, 2, 3].dump();\neprintln!("done");';
      const small = await call('run_script', { code, max_output_chars: 1000 });
      assert.equal(small.status, 'success');
      assert.equal(small.output.char_limit, 1000);
      assert.equal(small.output.truncated, true);
      assert.equal(textOf(small.output).length, 1000);
      assert.ok(small.output.segments[0].truncated);
      assert.ok(small.output.omitted_segments >= 2, JSON.stringify(small.output.omitted_segments));
      assert.equal(small.output.segments.filter((s) => s.kind === 'record').length, 0);

      const full = await call('run_script', { code });
      assert.equal(full.output.char_limit, 200000);
      const chars = full.output.segments.filter((s) => s.kind === 'text').reduce((n, s) => n + s.text.length, 0);
      assert.ok(chars <= 200000, `${chars}`);
      // The store keeps the whole capture: a later budget cuts it afresh.
      const again = await call('get_last_output', { max_chars: 10 });
      assert.equal(textOf(again), 'x'.repeat(10));
      assert.equal(again.char_limit, 10);
    });

    test('eight concurrent run_script calls each get their own output', async () => {
      const runs = [];
      for (let i = 0; i < 8; i++) runs.push(call('run_script', { code: `println!("run number ${i}");` }));
      const results = await Promise.all(runs);
      results.forEach((r, i) => {
        assert.equal(r.status, 'success', JSON.stringify(r));
        assert.equal(textOf(r.output), `run number ${i}\n`);
      });
    });

    test('a ninth run at once takes the name of the first and cancels it', async () => {
      const runs = [];
      for (let i = 0; i < 8; i++) {
        const file = join(rust.dir, `ninth-${i}-${Date.now()}`);
        const controller = new AbortController();
        // Each start can take seconds on a loaded machine: a limit that cannot run out before the
        // ninth call, so the first run ends by being cancelled.
        const pending = conn.callTool('run_script', { code: sleeperScript(file), timeout_s: 600 }, { signal: controller.signal, timeout: CALL_LIMIT });
        // Running before the next call is made, so the names are taken in this order.
        runs.push({ controller, pending, pids: await pidsFrom(file) });
      }
      const ninth = await call('run_script', { code: 'println!("ninth");' });
      assert.equal(ninth.status, 'success', JSON.stringify(ninth));
      assert.equal(textOf(ninth.output), 'ninth\n');
      const first = await within('the first run to end', runs[0].pending, 60_000);
      assert.equal(first.isError, false, first.content?.[0]?.text);
      assert.equal(first.structuredContent.status, 'cancelled', JSON.stringify(first.structuredContent));
      await gone(runs[0].pids);
      const others = runs.slice(1);
      assert.ok(others.every((r) => r.pids.every(alive)), 'the other seven still run');
      for (const r of others) r.controller.abort('the test is done with it');
      for (const r of others) await assert.rejects(r.pending);
      await gone(others.flatMap((r) => r.pids));
    });

    test('check_script with and without clippy', async () => {
      const plain = await call('check_script', { code: 'let v = vec![1];\nif v.len() == 0 { println!("empty"); }' });
      assert.equal(plain.ok, true);
      assert.equal(plain.cancelled, false);
      assert.ok(!plain.diagnostics.some((d) => /clippy/.test(d.code ?? '')), JSON.stringify(plain));
      const clippy = await call('check_script', { code: 'let v = vec![1];\nif v.len() == 0 { println!("empty"); }', clippy: true });
      assert.ok(clippy.diagnostics.some((d) => /clippy::len_zero/.test(d.code ?? '') && d.line === 2), JSON.stringify(clippy));
      const broken = await call('check_script', { code: 'let x: u8 = 300;', crates: { serde_json: '1' } });
      assert.equal(broken.ok, false);
      assert.equal(broken.diagnostics[0].line, 1);
    });

    test('format_script keeps the header and the line ends', async () => {
      const r = await call('format_script', { code: '//!   note\r\nlet x=1;' });
      assert.deepEqual(r, { code: '//!   note\r\nlet x = 1;', changed: true });
      assert.deepEqual(await call('format_script', { code: 'let x = 1;\n' }), { code: 'let x = 1;\n', changed: false });
      assert.match(await failure('format_script', { code: '//! ```cargo\nlet x = 1;\n' }), /^line 1: the ```cargo block in the header is not closed/);
    });

    test('export_project writes a package that plain cargo runs', async () => {
      const folder = join(rust.dir, 'exported');
      const r = await call('export_project', {
        code: 'let v = serde_json::json!({"k": 7});\nprintln!("k is {}", v["k"]);',
        output_folder: `  ${folder} `,
        crates: { serde_json: '1' },
      });
      assert.equal(r.folder, folder);
      assert.equal(r.line_offset, 2);
      for (const f of ['.gitignore', 'Cargo.toml', 'src/main.rs']) assert.ok(r.files.includes(f), f);
      const out = execFileSync('cargo', ['run', '--quiet'], {
        cwd: folder, env: { ...process.env, ...toolchainEnv(), CARGO_TARGET_DIR: sharedTarget }, encoding: 'utf8',
      });
      assert.equal(out, 'k is 7\n');
      assert.match(await failure('export_project', { code: 'let x = 1;', output_folder: rust.home }), /is not empty and is not an earlier Zephrin export/);
    });

    test('build_app builds a program that runs', async () => {
      const exe = join(rust.dir, 'bin', 'hello');
      const r = await call('build_app', { code: 'println!("hello from the app");', output_exe: exe, name: 'Hello App' });
      assert.equal(r.exe_path, exe);
      assert.equal(r.size_bytes, statSync(exe).size);
      assert.equal(statSync(exe).mode & 0o777, 0o755);
      assert.equal(execFileSync(exe, { encoding: 'utf8' }), 'hello from the app\n');
      const broken = await failure('build_app', { code: 'let x = 1;\nlet y: u8 = "no";', output_exe: exe, name: 'Hello App' });
      assert.match(broken, /script\.rs:2/);
      assert.doesNotMatch(broken, /src\/main\.rs/);
      assert.match(await failure('build_app', { code: 'let x = 1;', output_exe: join(rust.dir, 'exported', 'Cargo.toml') }),
        /exists and is not a program/);
    });

    test('metrics_summary, read_app_log and get_last_output after runs', async () => {
      const m = await call('metrics_summary', {});
      const total = m.metrics.find((row) => row.event === 'run.total');
      assert.ok(total && total.count >= 3, JSON.stringify(m));
      assert.ok(total.p50_ms <= total.p95_ms && total.p95_ms <= total.max_ms);
      assert.deepEqual(await call('metrics_summary', { days: 0 }), { metrics: [] });

      const log = await call('read_app_log', { lines: 5000 });
      assert.match(log.file, /zephrin-mcp\.\d{4}-\d\d-\d\d\.log$/);
      assert.match(log.text, /tools\/call/);
      assert.deepEqual(await call('read_app_log', { app: 'zephrin' }), { text: '' });

      await call('run_script', { code: 'println!("the last words");' });
      const last = await call('get_last_output', { max_chars: 8 });
      assert.deepEqual(last, {
        segments: [{ kind: 'text', stream: 'stdout', text: 'the last', truncated: true }],
        truncated: true, total_segments: 1, omitted_segments: 0, char_limit: 8,
      });
    });

    test('every tool refuses bad arguments with a failed result', async () => {
      const invalid = (tool) => new RegExp(`^invalid arguments for ${tool}: `);
      for (const tool of ['run_script', 'check_script', 'format_script', 'export_project', 'build_app'])
        assert.match(await failure(tool, { code: 5 }), invalid(tool));
      for (const tool of ['run_script', 'check_script', 'export_project', 'build_app'])
        assert.match(await failure(tool, { code: ' \n', output_folder: '/x', output_exe: '/x' }), /'code' must not be empty$/);
      assert.match(await failure('run_script', { code: 'let x = 1;', crates: 7 }), invalid('run_script'));
      assert.match(await failure('run_script', { code: 'let x = 1;', crates: 'serde = [' }), /^invalid arguments for crates: /);
      assert.match(await failure('get_last_output', { max_chars: -1 }), invalid('get_last_output'));
      assert.match(await failure('metrics_summary', { days: 'all' }), invalid('metrics_summary'));
      assert.match(await failure('read_app_log', { lines: 1.5 }), invalid('read_app_log'));
      assert.match(await failure('read_app_log', { app: '../etc' }), /'app' must be a log name/);
      assert.match(await failure('export_project', { code: 'let x = 1;', output_folder: 'relative' }), /'output_folder' must be a full path/);
      assert.match(await failure('build_app', { code: 'let x = 1;', output_exe: '/tmp/' }), /'output_exe' must name a program file/);
      // A NUL would cut the path short; code past a script file's bound would cost rustc gigabytes.
      assert.match(await failure('export_project', { code: 'let x = 1;', output_folder: '/tmp/x\0/y' }),
        /'output_folder' holds a NUL character, which no file name can hold$/);
      assert.match(await failure('build_app', { code: 'let x = 1;', output_exe: '/tmp/x\0' }),
        /'output_exe' holds a NUL character, which no file name can hold$/);
      const huge = 'let x = 1;' + ' '.repeat(4 * 1024 * 1024);
      for (const tool of ['run_script', 'check_script'])
        assert.equal(await failure(tool, { code: huge }), `invalid arguments for ${tool}: 'code' is larger than the limit of 4 MiB`);
      assert.match(await failure('complete', { code: 5 }), invalid('complete'));
      assert.match(await failure('hover', {}), invalid('hover'));
      assert.equal(await failure('crate_search', { query: ' ' }), "invalid arguments for crate_search: 'query' must not be empty");
      for (const tool of ['list_tabs', 'get_open_script', 'open_script', 'set_open_script', 'run_open_script'])
        assert.equal(await failure(tool, { tab_id: 5 }), NO_WINDOW);
      await assert.rejects(conn.callTool('Run_script', {}), (e) => e.code === -32602 && /unknown tool 'Run_script'/.test(e.message));
    });
  });
}

for (const flavor of flavors) {
  describe(`zephrin_mcp shut-down with ${flavor.name}`, LONG, () => {
    test('closing stdin mid-run ends the run, releases the names and exits 0', async () => {
      const rust = rustHome('zephrin-mcp-close-');
      try {
        const conn = await flavor.make({ program, env: rust.env, exitDir: rust.dir });
        const file = join(rust.dir, 'pids');
        const pending = conn.callTool('run_script', { code: sleeperScript(file) }, { timeout: CALL_LIMIT }).catch((e) => e);
        const pids = await pidsFrom(file);
        assert.ok(leftBinSources(rust.home).length > 0);
        await conn.close();
        await pending;
        await gone(pids);
        assert.deepEqual(recordedExitCodes(rust.dir), [0]);
        assert.deepEqual(leftBinSources(rust.home), []);
        assert.match(logText(rust.home), /zephrin-mcp stopping.*reason=Closed/);
      } finally {
        rust.remove();
      }
    });
  });
}
