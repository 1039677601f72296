// Small builders of core answers for the view tests.
import { scanReport } from './support';
import type {
  AppUsage,
  CleanPlan,
  CleanReport,
  CompressListing,
  CompressResult,
  Finding,
  HealthFacts,
  HealthFinding,
  HealthReport,
  HealthSummary,
  MediaCandidate,
  PortEntry,
  ScanReport,
  StopResult,
  TrashEntry,
  TrashListing,
} from '../lib/types';

export const GiB = 1024 ** 3;
export const MiB = 1024 ** 2;

// Each finding has a place of its own unless a test says otherwise: sums
// count a path that two findings share only once.
export function finding(over: Partial<Finding> = {}): Finding {
  const id = over.id ?? 'f1';
  const path = over.path !== undefined ? over.path : id === 'f1' ? '/home/ann/.npm' : `/home/ann/.cache/${id}`;
  return {
    id: 'f1',
    scanner: 'rules',
    category: 'dev_caches',
    title: { en: 'npm cache', vi: 'bộ đệm npm' },
    size: 2 * GiB,
    risk: 'safe',
    note: { en: 'Rebuilt on the next install.', vi: 'Tạo lại ở lần cài sau.' },
    path,
    lastUsed: null,
    action: { type: 'trash', paths: path ? [path] : [] },
    ...over,
  };
}

export function cmdFinding(over: Partial<Finding> = {}): Finding {
  return finding({
    id: 'c1',
    title: { en: 'Docker build cache', vi: 'Bộ đệm build Docker' },
    size: GiB,
    path: null,
    action: { type: 'cmd', cmds: [['docker', 'builder', 'prune', '-f']], effect: { en: 'Removes the build cache.', vi: 'Xoá bộ đệm build.' } },
    ...over,
  });
}

export function manualFinding(over: Partial<Finding> = {}): Finding {
  return finding({
    id: 'm1',
    risk: 'info',
    title: { en: 'Old kernel', vi: 'Kernel cũ' },
    action: { type: 'manual', hint: { en: 'Remove it with apt.', vi: 'Gỡ bằng apt.' } },
    ...over,
  });
}

export function plan(over: Partial<CleanPlan> = {}): CleanPlan {
  return { items: [], total: 0, trashTotal: 0, commandTotal: 0, commands: [], skipped: [], trashCount: 0, ...over };
}

export function planItem(f: Finding, estimate = false) {
  return { id: f.id, finding: f, paths: f.path ? [f.path] : [], size: f.size, estimate };
}

export function report(over: Partial<CleanReport> = {}): CleanReport {
  return { freed: 0, commandFreedUpTo: 0, cleanedIds: [], failures: [], skipped: [], usedTrash: false, trashHoldsItems: null, ...over };
}

export function entry(id: string, over: Partial<TrashEntry> = {}): TrashEntry {
  return {
    id,
    name: `${id}.txt`,
    path: `/home/ann/.local/share/Trash/files/${id}.txt`,
    kind: 'file',
    size: MiB,
    trashedAt: 1_700_000_000,
    originalPath: `/home/ann/Documents/${id}.txt`,
    volume: null,
    ...over,
  };
}

export function listing(items: TrashEntry[], over: Partial<TrashListing> = {}): TrashListing {
  return {
    items,
    total: items.reduce((s, i) => s + (i.size ?? 0), 0),
    count: items.length,
    access: 'full',
    canDeleteItems: true,
    canRestore: true,
    sizesPartial: items.some((i) => i.size === null),
    error: null,
    notes: [],
    ...over,
  };
}

// Health and ports.
export function appUsage(key: string, over: Partial<AppUsage> = {}): AppUsage {
  return {
    key,
    name: key,
    bundleId: null,
    path: `/usr/bin/${key}`,
    memory: 100 * MiB,
    cpu: 1,
    cpuSustained: 1,
    processes: 1,
    system: false,
    quittable: false,
    ...over,
  };
}

export function healthFacts(over: Partial<HealthFacts> = {}): HealthFacts {
  return {
    os: 'linux',
    osVersion: '12',
    collectedAt: 1_700_000_000,
    cpuCount: 8,
    memTotal: 16 * GiB,
    memUsed: 8 * GiB,
    memAvailable: 8 * GiB,
    swapTotal: 0,
    swapUsed: 0,
    compressed: null,
    pressure: null,
    cpuUsage: 12.5,
    loadAverage: [1.25, 0.5, 0.04],
    uptimeSecs: 2 * 86400 + 5 * 3600,
    disk: { total: 500 * GiB, free: 100 * GiB, used: 400 * GiB },
    topMemory: [],
    topCpu: [],
    startupItems: [],
    processCount: 200,
    ...over,
  };
}

export function healthFinding(id: string, over: Partial<HealthFinding> = {}): HealthFinding {
  return {
    id,
    severity: 'info',
    title: { en: `${id} title`, vi: `${id} tiêu đề` },
    evidence: { en: `${id} evidence`, vi: `${id} bằng chứng` },
    suggestion: { en: `${id} suggestion`, vi: `${id} gợi ý` },
    apps: [],
    action: null,
    ...over,
  };
}

export function healthReport(facts: Partial<HealthFacts> = {}, findings?: HealthFinding[]): HealthReport {
  return {
    facts: healthFacts(facts),
    findings: findings ?? [healthFinding('ok', { severity: 'ok' })],
  };
}

export function summary(over: Partial<HealthSummary> = {}): HealthSummary {
  return { provider: 'rules', model: null, text: 'Nothing obviously slows it down right now.', notes: [], ms: 1, ...over };
}

export function portEntry(port: number, pid: number, over: Partial<PortEntry> = {}): PortEntry {
  const startedAt = over.startedAt ?? 1_700_000_000;
  return {
    id: `${pid}:${startedAt}:${port}`,
    port,
    address: '127.0.0.1',
    addresses: ['127.0.0.1'],
    pid,
    name: 'node',
    command: 'node server.js',
    cwd: '/home/ann/Projects/site',
    user: 'ann',
    mine: true,
    startedAt,
    memory: 50 * MiB,
    kind: 'node',
    lock: null,
    containers: [],
    ...over,
  };
}

export function stopResult(entry: PortEntry, over: Partial<StopResult> = {}): StopResult {
  return {
    id: entry.id,
    outcome: 'stopped',
    port: entry.port,
    pid: entry.pid,
    name: entry.name,
    lock: null,
    error: null,
    forced: false,
    portFree: true,
    ...over,
  };
}

export function candidate(name: string, over: Partial<MediaCandidate> = {}): MediaCandidate {
  const size = over.size ?? 2 * GiB;
  const estimate = over.estimate ?? Math.round(size * 0.4);
  return {
    path: `/home/ann/Videos/${name}`,
    name,
    folder: '~/Videos',
    kind: 'video',
    size,
    width: 3840,
    height: 2160,
    duration: 3725,
    estimate,
    saving: size - estimate,
    ratio: (size - estimate) / size,
    hdr: false,
    modified: 1_700_000_000,
    reason: null,
    ...over,
  };
}

export function mediaListing(candidates: MediaCandidate[], over: Partial<CompressListing> = {}): CompressListing {
  return { candidates, roots: ['~/Videos', '~/Pictures'], engineReady: true, recovery: [], ...over };
}

export function compressResult(path: string, over: Partial<CompressResult> = {}): CompressResult {
  return { path, status: 'done', before: 100 * MiB, after: 40 * MiB, newPath: path.replace(/\.\w+$/, '.mp4'), reason: null, ...over };
}

// A scan with a finding of each kind: a Trash one, a tool command, a manual
// hint, a review one holding three paths, and a project in a category of
// its own.
export const trashA = finding({ id: 'a', size: 2 * GiB, path: '/home/ann/.npm' });
export const cmdB = cmdFinding({ id: 'b', size: GiB });
export const manualM = manualFinding({ id: 'm', size: 10 * MiB });
export const reviewR = finding({
  id: 'r',
  risk: 'review',
  size: 50 * MiB,
  title: { en: 'Old yarn cache', vi: '' },
  action: { type: 'trash', paths: ['/home/ann/.yarn/a', '/home/ann/.yarn/b', '/home/ann/.yarn/c'] },
});
export const project = finding({ id: 'p', category: 'projects', size: 5 * GiB, risk: 'review' });

export function fullScan(over: Partial<ScanReport> = {}): ScanReport {
  return scanReport({
    findings: [trashA, cmdB, manualM, reviewR, project],
    totals: { safe: 3 * GiB, review: 5 * GiB + 50 * MiB, careful: 0, info: 10 * MiB, reclaimable: 8 * GiB },
    disk: { total: 100 * GiB, free: 40 * GiB, used: 60 * GiB },
    ...over,
  });
}
