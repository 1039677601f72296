// The rules of the ports view: which listeners count as dev servers, what
// the search shows and in which order, and the texts of locks and results.
import type { TextKey, Translate } from '../../lib/i18n';
import type { PortEntry, PortLock, StopResult } from '../../lib/types';

// Server kinds are product names, the same in both languages; "other" has
// its own text.
const KIND_LABELS: Record<string, string> = {
  node: 'Node',
  vite: 'Vite',
  next: 'Next.js',
  metro: 'Metro',
  python: 'Python',
  ruby: 'Ruby',
  java: 'Java',
  go: 'Go',
  rust: 'Rust',
  postgres: 'Postgres',
  mysql: 'MySQL',
  redis: 'Redis',
  docker: 'Docker',
};

// The label of a kind; a kind this page doesn't know shows as its word.
export function kindLabel(t: Translate, kind: string): string {
  if (kind === 'other') return t('portsKindOther');
  return KIND_LABELS[kind] ?? kind;
}

// The kind as the search reads it: "other" matches nothing.
function searchableKind(kind: string): string {
  return kind === 'other' ? '' : (KIND_LABELS[kind] ?? kind);
}

// A working folder that says nothing about a project: none, the root, a
// home folder, or the system's own folders.
export function isHomeLike(cwd: string | null | undefined): boolean {
  if (!cwd) return true;
  if (cwd === '/') return true;
  if (/^\/(Users|home)\/[^/]+\/?$/.test(cwd)) return true;
  if (cwd === '/root' || cwd === '/root/') return true;
  if (/^[A-Za-z]:[\\/]?$/.test(cwd)) return true;
  if (/^[A-Za-z]:[\\/]Users[\\/][^\\/]+[\\/]?$/i.test(cwd)) return true;
  return cwd.toLowerCase().includes('\\windows\\system32');
}

const ASSISTANTS = ['claude', 'codex', 'cursor', 'copilot'];

// A dev entry: a container's port, or a process of the user's that looks
// like something they started for a project (not an app bundle, not a coding
// assistant's helper, not an unknown program sitting in a home folder).
export function isDevEntry(e: PortEntry): boolean {
  if (e.lock === 'docker') return true;
  if (e.lock !== null) return false;
  if ((e.cwd ?? '').includes('.app/Contents/')) return false;
  const name = e.name.toLowerCase();
  if (ASSISTANTS.some((a) => name.startsWith(a))) return false;
  return e.kind !== 'other' || !isHomeLike(e.cwd);
}

export function listensEverywhere(address: string): boolean {
  return address === '0.0.0.0' || address === '::' || address === '*';
}

export function devCount(entries: readonly PortEntry[]): number {
  return entries.filter(isDevEntry).length;
}

export function otherCount(entries: readonly PortEntry[]): number {
  return entries.length - devCount(entries);
}

function matches(e: PortEntry, query: string, digits: boolean): boolean {
  if (digits) return String(e.port).startsWith(query);
  const fields = [e.name, searchableKind(e.kind), e.cwd ?? '', e.command, e.containers.join(' ')];
  return fields.some((f) => f.toLowerCase().includes(query));
}

// The rows shown: dev entries only unless the switch is on or the search is
// a port number; filtered by the search; dev entries first, then by port and
// process id.
export function shownEntries(entries: readonly PortEntry[], search: string, showAll: boolean): PortEntry[] {
  const query = search.trim().toLowerCase();
  const digits = /^\d+$/.test(query);
  const rows = entries
    .map((e) => ({ e, dev: isDevEntry(e) }))
    .filter((r) => showAll || digits || r.dev)
    .filter((r) => query === '' || matches(r.e, query, digits));
  rows.sort((a, b) => Number(b.dev) - Number(a.dev) || a.e.port - b.e.port || a.e.pid - b.e.pid);
  return rows.map((r) => r.e);
}

const BADGES: Record<PortLock, TextKey> = {
  clarn: 'portsBadgeClarn',
  system: 'portsBadgeSystem',
  otherUser: 'portsBadgeOtherUser',
  unknown: 'portsBadgeUnknown',
  docker: 'portsBadgeDocker',
};

const EXPLANATIONS: Record<PortLock, TextKey> = {
  clarn: 'portsLockClarn',
  system: 'portsLockSystem',
  otherUser: 'portsLockOtherUser',
  unknown: 'portsLockUnknown',
  docker: 'portsLockDocker',
};

export function lockBadge(t: Translate, lock: PortLock): string {
  return BADGES[lock] ? t(BADGES[lock]) : lock;
}

// Why Clarn won't stop a process; another user's is named when known.
export function lockExplanation(t: Translate, lock: PortLock, user: string | null | undefined): string {
  const key = EXPLANATIONS[lock];
  if (!key) return '';
  return t(key, { user: user ? ` (${user})` : '' });
}

// One line of the results block. `entry` is the entry the stop was for,
// when it is still known (it names another user's account).
export function resultText(t: Translate, r: StopResult, entry?: PortEntry): string {
  const name = r.name;
  switch (r.outcome) {
    case 'stopped':
      return t(r.portFree ? 'portsStopped' : 'portsStoppedBusy', { name, port: r.port });
    case 'still_running':
      return t('portsStillRunning', { name });
    case 'gone':
      return t('portsGone', { name });
    case 'refused':
      if (r.lock) return t('portsRefused', { name, reason: lockExplanation(t, r.lock, entry?.user) });
      return t('portsRefusedOs', { name, error: r.error ?? '' });
    default:
      return t('portsFailed', { name, error: r.error ?? '' });
  }
}

// Green when every process is gone, else a warning.
export function resultsOk(results: readonly StopResult[]): boolean {
  return results.every((r) => r.outcome === 'stopped' || r.outcome === 'gone');
}

// A port typed into the free-port field: a whole number from 1 to 65535.
export function parsePort(text: string): number | null {
  const s = text.trim();
  if (!/^\d+$/.test(s)) return null;
  const n = Number(s);
  return n >= 1 && n <= 65535 ? n : null;
}

export interface StopConfirm {
  entries: PortEntry[];
  force: boolean;
  port: number;
}

export function stopTitle(t: Translate, c: StopConfirm): string {
  const first = c.entries[0];
  if (c.force) return t('portsForceTitle', { name: first?.name ?? '' });
  if (c.entries.length > 1) return t('portsStopTitleMany', { n: c.entries.length, port: c.port });
  return t('portsStopTitle', { name: first?.name ?? '', port: c.port });
}
