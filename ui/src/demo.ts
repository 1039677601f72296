// The demonstration back end: fixed sample data for the page opened in an
// ordinary browser, where the window's bridge is missing. It never leaves
// the page and sends nothing anywhere.
import type { Backend, Unlisten } from './api';
import type {
  AppInfo,
  CleanPlan,
  Finding,
  HealthReport,
  PortEntry,
  ScanReport,
  TrashListing,
} from './types';

const HOME = '/home/demo';
const GiB = 1024 ** 3;
const MiB = 1024 ** 2;
const DAY = 86400;

const SCANNERS = [
  { key: 'rules', label: 'Caches & known folders' },
  { key: 'nvm', label: 'Old Node versions' },
  { key: 'sim', label: 'Simulators & emulators' },
  { key: 'projects', label: 'Project build folders' },
  { key: 'caches', label: 'App caches' },
  { key: 'large', label: 'Large old files' },
  { key: 'downloads', label: 'Old downloads' },
  { key: 'system', label: 'System & other' },
  { key: 'packages', label: 'Snap & Flatpak' },
];

function text(en: string, vi: string) {
  return { en, vi };
}

function sampleFindings(now: number): Finding[] {
  const trash = (paths: string[]) => ({ type: 'trash' as const, paths });
  return [
    {
      id: 'd0000000000000a1',
      scanner: 'rules',
      category: 'dev_caches',
      title: text('npm cache', 'Bộ đệm npm'),
      size: 2.4 * GiB,
      risk: 'safe',
      note: text('Downloaded packages; npm fetches them again when needed.', 'Gói đã tải; npm sẽ tải lại khi cần.'),
      path: `${HOME}/.npm/_cacache`,
      lastUsed: now - 2 * DAY,
      action: {
        type: 'cmd',
        cmds: [['npm', 'cache', 'clean', '--force']],
        effect: text('Empties the npm cache.', 'Dọn sạch bộ đệm npm.'),
      },
    },
    {
      id: 'd0000000000000a2',
      scanner: 'projects',
      category: 'projects',
      title: text('node_modules of old-site', 'node_modules của old-site'),
      size: 1.1 * GiB,
      risk: 'safe',
      note: text('Rebuilt by npm install.', 'Tạo lại bằng npm install.'),
      path: `${HOME}/Projects/old-site/node_modules`,
      lastUsed: now - 200 * DAY,
      action: trash([`${HOME}/Projects/old-site/node_modules`]),
    },
    {
      id: 'd0000000000000a3',
      scanner: 'caches',
      category: 'app_caches',
      title: text('Thumbnail cache', 'Bộ đệm ảnh thu nhỏ'),
      size: 640 * MiB,
      risk: 'safe',
      note: text('Recreated when folders are opened.', 'Tạo lại khi mở thư mục.'),
      path: `${HOME}/.cache/thumbnails`,
      lastUsed: now - 1 * DAY,
      action: trash([`${HOME}/.cache/thumbnails`]),
    },
    {
      id: 'd0000000000000a4',
      scanner: 'large',
      category: 'large_files',
      title: text('holiday-2019.mov', 'holiday-2019.mov'),
      size: 3.2 * GiB,
      risk: 'careful',
      note: text('Not opened for a long time.', 'Lâu rồi không mở.'),
      path: `${HOME}/Videos/holiday-2019.mov`,
      lastUsed: now - 900 * DAY,
      action: trash([`${HOME}/Videos/holiday-2019.mov`]),
    },
    {
      id: 'd0000000000000a5',
      scanner: 'downloads',
      category: 'downloads',
      title: text('ubuntu-22.04-desktop-amd64.iso', 'ubuntu-22.04-desktop-amd64.iso'),
      size: 4.6 * GiB,
      risk: 'review',
      note: text('A disk image you already downloaded.', 'Một ảnh đĩa bạn đã tải về.'),
      path: `${HOME}/Downloads/ubuntu-22.04-desktop-amd64.iso`,
      lastUsed: now - 120 * DAY,
      action: trash([`${HOME}/Downloads/ubuntu-22.04-desktop-amd64.iso`]),
    },
    {
      id: 'd0000000000000a6',
      scanner: 'system',
      category: 'system',
      title: text('Journal logs', 'Nhật ký hệ thống'),
      size: 900 * MiB,
      risk: 'info',
      note: text('Managed by the system.', 'Do hệ thống quản lý.'),
      path: '/var/log/journal',
      lastUsed: null,
      action: { type: 'manual', hint: text('Run journalctl --vacuum-time=2weeks', 'Chạy journalctl --vacuum-time=2weeks') },
    },
  ];
}

function totals(findings: Finding[]) {
  const t = { safe: 0, review: 0, careful: 0, info: 0, reclaimable: 0 };
  for (const f of findings) {
    t[f.risk] += f.size;
    if (f.risk !== 'info' && f.action.type !== 'manual') t.reclaimable += f.size;
  }
  return t;
}

function sampleScan(findings: Finding[]): ScanReport {
  return {
    scannedAt: Date.now() / 1000,
    durationMs: 4200,
    os: 'linux',
    home: HOME,
    options: { days: 90, minMb: 100, largeMb: 500, roots: [], only: [] },
    disk: { total: 512 * GiB, free: 61 * GiB, used: 451 * GiB },
    totals: totals(findings),
    findings,
    errors: [],
  };
}

function sampleTrash(): TrashListing {
  const now = Date.now() / 1000;
  const items = [
    {
      id: 'e0000000000000b1',
      name: 'draft-old.odt',
      path: `${HOME}/.local/share/Trash/files/draft-old.odt`,
      kind: 'file' as const,
      size: 3 * MiB,
      trashedAt: now - 5 * DAY,
      originalPath: `${HOME}/Documents/draft-old.odt`,
      volume: null,
    },
    {
      id: 'e0000000000000b2',
      name: 'build',
      path: `${HOME}/.local/share/Trash/files/build`,
      kind: 'folder' as const,
      size: 220 * MiB,
      trashedAt: now - 40 * DAY,
      originalPath: `${HOME}/Projects/app/build`,
      volume: null,
    },
  ];
  return {
    items,
    total: items.reduce((s, i) => s + (i.size ?? 0), 0),
    count: items.length,
    access: 'full',
    canDeleteItems: true,
    canRestore: true,
    sizesPartial: false,
    error: null,
  };
}

function sampleHealth(): HealthReport {
  const now = Date.now() / 1000;
  return {
    facts: {
      os: 'linux',
      osVersion: 'Debian 12',
      collectedAt: now,
      cpuCount: 8,
      memTotal: 16 * GiB,
      memUsed: 13.9 * GiB,
      swapUsed: 1.2 * GiB,
      compressed: null,
      pressure: null,
      cpuUsage: 23,
      loadAverage: [1.2, 1.4, 1.1],
      uptimeSecs: 9 * DAY + 4 * 3600,
      disk: { total: 512 * GiB, free: 61 * GiB, used: 451 * GiB },
      topMemory: [
        { key: 'firefox', name: 'Firefox', bundleId: null, path: '/usr/lib/firefox/firefox', memory: 3.1 * GiB, cpu: 12.5, processes: 11, system: false, quittable: false },
        { key: 'code', name: 'Code', bundleId: null, path: '/usr/share/code/code', memory: 1.8 * GiB, cpu: 4.2, processes: 9, system: false, quittable: false },
      ],
      topCpu: [
        { key: 'firefox', name: 'Firefox', bundleId: null, path: '/usr/lib/firefox/firefox', memory: 3.1 * GiB, cpu: 12.5, processes: 11, system: false, quittable: false },
      ],
      startupItems: [{ label: 'Syncthing', scope: 'autostart', program: '/usr/bin/syncthing', source: `${HOME}/.config/autostart/syncthing.desktop` }],
    },
    findings: [
      {
        id: 'memory',
        severity: 'warning',
        title: text('Memory is nearly full', 'Bộ nhớ gần đầy'),
        evidence: text('13.9 GB of 16.0 GB in use, 1.2 GB swapped to disk.', 'Đang dùng 13,9 GB / 16,0 GB, 1,2 GB đã chuyển ra ổ đĩa.'),
        suggestion: text('Close apps you are not using.', 'Đóng các app bạn không dùng.'),
        apps: ['firefox'],
        action: 'activityMonitor',
      },
    ],
  };
}

function samplePorts(): PortEntry[] {
  const now = Date.now() / 1000;
  return [
    { id: 'p1', port: 5173, address: '127.0.0.1', addresses: ['127.0.0.1'], pid: 4242, name: 'node', command: 'node node_modules/.bin/vite', cwd: `${HOME}/Projects/site`, user: 'demo', mine: true, startedAt: now - 3 * 3600, memory: 180 * MiB, kind: 'vite', lock: null, containers: [] },
    { id: 'p2', port: 5432, address: '127.0.0.1', addresses: ['127.0.0.1'], pid: 812, name: 'postgres', command: '/usr/lib/postgresql/15/bin/postgres', cwd: '/var/lib/postgresql', user: 'postgres', mine: false, startedAt: now - 9 * DAY, memory: 60 * MiB, kind: 'postgres', lock: 'otherUser', containers: [] },
  ];
}

export function createDemoBackend(): Backend {
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const emit = (name: string, payload: unknown) => {
    for (const h of [...(listeners.get(name) ?? [])]) h(payload);
  };
  let findings = sampleFindings(Date.now() / 1000);
  let scan: ScanReport | null = null;
  let trash = sampleTrash();
  let cancelled = false;
  const info: AppInfo = {
    version: '0.5.0',
    os: 'linux',
    home: HOME,
    locale: typeof navigator !== 'undefined' ? navigator.language : 'en-US',
    defaults: { days: 90, minMb: 100, largeMb: 500, roots: ['~/Projects', '~/src'], only: [] },
    scanners: SCANNERS,
    autoscan: false,
    disk: { total: 512 * GiB, free: 61 * GiB, used: 451 * GiB },
  };
  const tick = () => new Promise((r) => setTimeout(r, 120));

  const plan = (ids: string[]): CleanPlan => {
    const chosen = findings.filter((f) => ids.includes(f.id) && f.action.type !== 'manual');
    const items = chosen.map((f) => ({
      id: f.id,
      finding: f,
      paths: f.action.type === 'trash' ? f.action.paths : [],
      size: f.size,
      estimate: f.action.type === 'cmd',
    }));
    const trashTotal = items.filter((i) => !i.estimate).reduce((s, i) => s + i.size, 0);
    const commandTotal = items.filter((i) => i.estimate).reduce((s, i) => s + i.size, 0);
    return {
      items,
      total: trashTotal + commandTotal,
      trashTotal,
      commandTotal,
      commands: chosen
        .filter((f) => f.action.type === 'cmd')
        .map((f) => ({
          id: f.id,
          title: f.title,
          lines: f.action.type === 'cmd' ? f.action.cmds.map((c) => c.join(' ')) : [],
          effect: f.action.type === 'cmd' ? f.action.effect : text('', ''),
          size: f.size,
        })),
      skipped: [],
      trashCount: items.filter((i) => !i.estimate).length,
    };
  };

  const handlers: Record<string, (args: Record<string, unknown>) => unknown> = {
    app_info: () => info,
    disk_info: () => info.disk,
    check_root: (a) => {
      const p = String(a.path ?? '').trim();
      return p.startsWith('~/') || p.startsWith('/') ? p.replace(/^~/, HOME) : null;
    },
    scan: async () => {
      cancelled = false;
      let done = 0;
      for (const s of SCANNERS) {
        if (cancelled) throw 'cancelled';
        emit('scan-progress', { scanner: s.key, state: 'started', items: 0, bytes: 0, done, total: SCANNERS.length });
        await tick();
        const mine = findings.filter((f) => f.scanner === s.key);
        done++;
        emit('scan-progress', {
          scanner: s.key,
          state: 'done',
          items: mine.length,
          bytes: mine.reduce((t, f) => t + f.size, 0),
          done,
          total: SCANNERS.length,
        });
      }
      scan = sampleScan(findings);
      return scan;
    },
    cancel_scan: () => {
      cancelled = true;
      return null;
    },
    last_scan: () => scan,
    plan_clean: (a) => plan((a.ids as string[]) ?? []),
    clean: async (a) => {
      const p = plan((a.ids as string[]) ?? []);
      for (let i = 0; i < p.items.length; i++) {
        emit('clean-progress', { done: i, total: p.items.length, title: p.items[i].finding.title.en, finder: false });
        await tick();
      }
      const ids = p.items.map((i) => i.id);
      findings = findings.filter((f) => !ids.includes(f.id));
      scan = sampleScan(findings);
      return {
        report: { freed: p.trashTotal, commandFreedUpTo: p.commandTotal, cleanedIds: ids, failures: [], skipped: [], usedTrash: p.trashCount > 0 },
        scan,
      };
    },
    reveal: () => null,
    health_check: () => sampleHealth(),
    health_summary: (a) => ({
      provider: 'rules',
      model: null,
      text:
        a.lang === 'vi'
          ? 'Bộ nhớ gần đầy: đóng bớt các cửa sổ trình duyệt sẽ giúp máy nhanh hơn.'
          : 'Memory is nearly full: closing some browser windows will make the computer feel faster.',
    }),
    quit_app: () => 'asked',
    open_activity_monitor: () => null,
    open_settings_pane: () => Promise.reject('unknown settings page'),
    trash_list: () => trash,
    trash_delete: (a) => {
      const ids = (a.ids as string[]) ?? [];
      const gone = trash.items.filter((i) => ids.includes(i.id));
      trash = { ...trash, items: trash.items.filter((i) => !ids.includes(i.id)) };
      trash = { ...trash, count: trash.items.length, total: trash.items.reduce((s, i) => s + (i.size ?? 0), 0) };
      return { report: { done: gone.length, freed: gone.reduce((s, i) => s + (i.size ?? 0), 0), failures: [] }, listing: trash, scan, disk: info.disk };
    },
    trash_empty: () => {
      const freed = trash.total;
      const done = trash.count;
      trash = { ...trash, items: [], count: 0, total: 0 };
      return { report: { done, freed, failures: [] }, listing: trash, scan, disk: info.disk };
    },
    trash_restore: (a) => {
      const ids = (a.ids as string[]) ?? [];
      const back = trash.items.filter((i) => ids.includes(i.id));
      trash = { ...trash, items: trash.items.filter((i) => !ids.includes(i.id)) };
      trash = { ...trash, count: trash.items.length, total: trash.items.reduce((s, i) => s + (i.size ?? 0), 0) };
      return { report: { done: back.length, freed: 0, failures: [] }, listing: trash, scan, disk: info.disk };
    },
    uninstall_list: () => ({ supported: false, fullAccess: true, apps: [] }),
    uninstall_sizes: () => [],
    uninstall_preview: () => Promise.reject('list the apps first'),
    uninstall_apps: () => Promise.reject('nothing to uninstall'),
    uninstall_leftovers: () => ({ uninstalled: [], skippedItems: [], failures: [] }),
    uninstall_stop_waiting: () => null,
    list_ports: () => samplePorts(),
    stop_port: (a) => {
      const e = samplePorts().find((p) => p.id === a.id);
      if (!e) return Promise.reject('not in the last port listing; refresh and try again');
      return {
        result: { id: e.id, outcome: 'stopped', port: e.port, pid: e.pid, name: e.name, lock: null, error: null, forced: !!a.force, portFree: true },
        listing: samplePorts().filter((p) => p.id !== e.id),
      };
    },
    compress_list: () => ({ candidates: [], roots: ['~/Videos', '~/Pictures'], engineReady: true }),
    compress_run: () => [],
    compress_cancel: () => null,
    analytics_state: () => ({ available: false, enabled: false }),
    analytics_set: () => ({ available: false, enabled: false }),
    analytics_track: () => null,
  };

  return {
    demo: true,
    invoke: async (cmd, args) => {
      const h = handlers[cmd];
      if (!h) throw `unknown command ${cmd}`;
      return h(args);
    },
    listen: (event, handler) => {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handler);
      const un: Unlisten = () => set!.delete(handler);
      return Promise.resolve(un);
    },
  };
}
