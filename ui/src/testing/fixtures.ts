// Small builders of core answers for the view tests.
import type { CleanPlan, CleanReport, Finding, TrashEntry, TrashListing } from '../types';

export const GiB = 1024 ** 3;
export const MiB = 1024 ** 2;

export function finding(over: Partial<Finding> = {}): Finding {
  return {
    id: 'f1',
    scanner: 'rules',
    category: 'dev_caches',
    title: { en: 'npm cache', vi: 'bộ đệm npm' },
    size: 2 * GiB,
    risk: 'safe',
    note: { en: 'Rebuilt on the next install.', vi: 'Tạo lại ở lần cài sau.' },
    path: '/home/ann/.npm',
    lastUsed: null,
    action: { type: 'trash', paths: ['/home/ann/.npm'] },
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
  return { freed: 0, commandFreedUpTo: 0, cleanedIds: [], failures: [], skipped: [], usedTrash: false, ...over };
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
    ...over,
  };
}
