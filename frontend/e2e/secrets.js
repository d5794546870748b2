// Looks for the run's secrets (password, session token, staff keys) where they must never
// show: logs, captured output, command lines and environments of running processes, and
// every file the launcher left behind.
import { lstatSync, readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';

// Blanked in a report so that each hit stays on one line.
// eslint-disable-next-line no-control-regex -- the control bytes are what it matches
const CONTROL_BYTES = /[\x00-\x1f]/g;

function readOrEmpty(path) {
  try {
    return readFileSync(path);
  } catch {
    return Buffer.alloc(0);
  }
}

function allPids() {
  return readdirSync('/proc')
    .filter((n) => /^\d+$/.test(n))
    .map(Number);
}

// The parent from "pid (comm) state ppid ..."; comm may hold blanks, so read after the last ')'.
function parentOf(pid) {
  const stat = readOrEmpty(`/proc/${pid}/stat`).toString('latin1');
  const close = stat.lastIndexOf(')');
  if (close < 0) return -1;
  return Number(
    stat
      .slice(close + 1)
      .trim()
      .split(/\s+/)[1],
  );
}

// `root` and every process below it that runs now.
export function processTree(root) {
  const children = new Map();
  for (const pid of allPids()) {
    const parent = parentOf(pid);
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(pid);
  }
  if (readOrEmpty(`/proc/${root}/stat`).length === 0) return [];
  const tree = [root];
  for (let i = 0; i < tree.length; i++) tree.push(...(children.get(tree[i]) ?? []));
  return tree;
}

// The launcher's files whose job is to hold a secret, relative to the scanned folder: the
// staff keys file holds the keys, the saved sign-in the session token; nothing else.
export function launcherSecretHolders(dataDir) {
  return [
    { file: join(dataDir, 'auth_keys.json'), names: ['mod key', 'op key', 'guide key'] },
    { file: join(dataDir, 'remember_me.json'), names: ['session token'] },
  ];
}

export class SecretScan {
  constructor() {
    this.secrets = [];
    this.hits = [];
    this.sources = 0;
  }

  // Empty values are ignored: they would match everywhere.
  add(name, value) {
    if (value) this.secrets.push({ name, value: Buffer.from(String(value)) });
  }

  scanText(where, text, allowed = []) {
    this.sources++;
    const bytes = Buffer.isBuffer(text) ? text : Buffer.from(String(text));
    for (const { name, value } of this.secrets) {
      if (allowed.includes(name)) continue;
      const at = bytes.indexOf(value);
      if (at < 0) continue;
      // The text around, every secret in it shown by its name.
      let around = bytes
        .subarray(Math.max(0, at - 40), at + value.length + 40)
        .toString()
        .replace(CONTROL_BYTES, ' ');
      for (const s of this.secrets) around = around.split(s.value.toString()).join(`<${s.name}>`);
      this.hits.push(`${name} in ${where}: ${around}`);
    }
  }

  // Every regular file below `folder`; links are not followed.
  scanFolder(folder, holders = []) {
    const walk = (dir) => {
      for (const entry of readdirSync(dir, { withFileTypes: true })) {
        const path = join(dir, entry.name);
        if (entry.isDirectory()) walk(path);
        else if (entry.isFile()) {
          const rel = relative(folder, path);
          const allowed = holders.find((h) => h.file === rel)?.names ?? [];
          this.scanText(path, readOrEmpty(path), allowed);
        }
      }
    };
    if (lstatSync(folder).isDirectory()) walk(folder);
  }

  // The command line of every process but this one, and the environment of `root` and of
  // every process below it.
  scanProcesses(root) {
    for (const pid of allPids()) {
      if (pid === process.pid) continue;
      this.scanText(`command line of process ${pid}`, readOrEmpty(`/proc/${pid}/cmdline`));
    }
    for (const pid of processTree(root)) {
      this.scanText(`environment of process ${pid}`, readOrEmpty(`/proc/${pid}/environ`));
    }
  }

  report() {
    return this.hits.join('\n');
  }
}
