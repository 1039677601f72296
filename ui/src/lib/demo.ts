// The demonstration back end: fixed sample data for the page opened in an
// ordinary browser, where the window's bridge is missing. It never leaves
// the page and sends nothing anywhere.
import type { Backend, Unlisten } from './backend';
import { compressHandlers, uninstallHandlers, type DemoContext } from './demoMedia';
import type {
  AppInfo,
  AppUsage,
  CleanPlan,
  Finding,
  HealthReport,
  HealthSummary,
  PortEntry,
  ScanReport,
  StopResult,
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
    notes: [],
  };
}

function app(
  key: string,
  path: string | null,
  memory: number,
  cpu: number,
  processes: number,
  system = false,
): AppUsage {
  return { key, name: key, bundleId: null, path, memory, cpu, cpuSustained: cpu * 0.9, processes, system, quittable: false };
}

function sampleHealth(): HealthReport {
  const now = Date.now() / 1000;
  const firefox = app('firefox', '/usr/lib/firefox/firefox', 3.1 * GiB, 12.5, 11);
  const code = app('code', '/usr/share/code/code', 1.8 * GiB, 4.2, 9);
  const gradle = app('Gradle daemon (java)', '/usr/lib/jvm/java-17-openjdk-amd64/bin/java', 1.4 * GiB, 96.4, 1);
  const slack = app('slack', '/usr/lib/slack/slack', 820 * MiB, 1.1, 5);
  const vite = app('site (node)', '/usr/bin/node', 410 * MiB, 2.4, 1);
  const gnome = app('gnome-shell', '/usr/bin/gnome-shell', 390 * MiB, 3.8, 1, true);
  const postgres = app('postgres', '/usr/lib/postgresql/15/bin/postgres', 160 * MiB, 0.3, 7, true);
  const xorg = app('Xorg', '/usr/lib/xorg/Xorg', 120 * MiB, 1.9, 1, true);
  const memTotal = 16 * GiB;
  const memUsed = 14.1 * GiB;
  return {
    facts: {
      os: 'linux',
      osVersion: '12',
      collectedAt: now,
      cpuCount: 8,
      memTotal,
      memUsed,
      memAvailable: memTotal - memUsed,
      swapTotal: 4 * GiB,
      swapUsed: 1.2 * GiB,
      compressed: null,
      pressure: null,
      cpuUsage: 23.4,
      loadAverage: [1.86, 1.42, 1.07],
      uptimeSecs: 16 * DAY + 4 * 3600,
      disk: { total: 512 * GiB, free: 61 * GiB, used: 451 * GiB },
      topMemory: [firefox, code, gradle, slack, vite, gnome, postgres, xorg],
      topCpu: [gradle, firefox, code, gnome, vite, xorg, slack, postgres],
      startupItems: [
        { label: 'Syncthing', scope: 'autostart', program: '/usr/bin/syncthing serve --no-browser', source: `${HOME}/.config/autostart/syncthing.desktop` },
        { label: 'Nextcloud', scope: 'autostart', program: '/usr/bin/nextcloud --background', source: `${HOME}/.config/autostart/com.nextcloud.desktopclient.nextcloud.desktop` },
        { label: 'Slack', scope: 'autostart', program: '/usr/bin/slack -u %U', source: `${HOME}/.config/autostart/slack.desktop` },
      ],
      processCount: 412,
    },
    findings: [
      {
        id: 'memory',
        severity: 'warning',
        title: text('Memory is tight', 'Bộ nhớ (RAM) đang chật'),
        evidence: text(
          '14.1 GB of 16.0 GB RAM in use, 1.2 GB swapped to disk. Biggest: firefox (3.1 GB), code (1.8 GB), Gradle daemon (java) (1.4 GB).',
          'Đang dùng 14.1 GB / 16.0 GB RAM, 1.2 GB đã đẩy xuống ổ đĩa (swap). Dùng nhiều nhất: firefox (3.1 GB), code (1.8 GB), Gradle daemon (java) (1.4 GB).',
        ),
        suggestion: text(
          "Quit what you don't need right now, starting with firefox, code and Gradle daemon (java). Close browser tabs you don't use. A restart clears the swap.",
          'Thoát những gì chưa cần, bắt đầu với firefox, code và Gradle daemon (java). Đóng bớt tab trình duyệt không dùng. Khởi động lại sẽ xoá swap.',
        ),
        apps: ['firefox', 'code', 'Gradle daemon (java)'],
        action: 'activityMonitor',
      },
      {
        id: 'cpu-hog',
        severity: 'warning',
        title: text('Gradle daemon (java) is using a lot of CPU', 'Gradle daemon (java) đang dùng nhiều CPU'),
        evidence: text(
          'Gradle daemon (java): 96% CPU the whole time it was measured (1 process).',
          'Gradle daemon (java): 96% CPU suốt lúc đo (1 tiến trình).',
        ),
        suggestion: text(
          "If you aren't using Gradle daemon (java) for something heavy right now, quit it or check it in Activity Monitor.",
          'Nếu bạn không đang dùng Gradle daemon (java) cho việc nặng, hãy thoát nó hoặc xem trong Activity Monitor.',
        ),
        apps: ['Gradle daemon (java)'],
        action: 'activityMonitor',
      },
      {
        id: 'uptime',
        severity: 'info',
        title: text("It hasn't restarted in a while", 'Lâu rồi máy chưa khởi động lại'),
        evidence: text('Running for 16 days without a restart.', 'Đã chạy 16 ngày liền không khởi động lại.'),
        suggestion: text(
          'Restart once: it clears swap, stuck background processes and pending updates.',
          'Khởi động lại một lần: sẽ xoá swap, tiến trình nền bị kẹt và hoàn tất các bản cập nhật.',
        ),
        apps: [],
        action: null,
      },
    ],
  };
}

function sampleSummary(lang: unknown, allowAi: unknown): HealthSummary {
  const vi = lang === 'vi';
  if (allowAi) {
    return {
      provider: 'ollama',
      model: 'llama3.2:3b',
      text: vi
        ? 'Máy chậm chủ yếu vì bộ nhớ gần đầy: firefox, code và Gradle daemon đang giữ phần lớn RAM, nên một phần đã bị đẩy xuống ổ đĩa. Việc nên làm trước: đóng bớt tab firefox và dừng Gradle daemon nếu bạn không build.'
        : "It's slow mainly because memory is nearly full: firefox, code and the Gradle daemon hold most of the RAM, so some of it was pushed to disk. First, close firefox tabs you don't need and stop the Gradle daemon if you aren't building.",
      notes: ['apple: needs macOS 26'],
      ms: 2140,
    };
  }
  return {
    provider: 'rules',
    model: null,
    text: vi
      ? 'Nguyên nhân chính: bộ nhớ (RAM) đang chật. Đang dùng 14.1 GB / 16.0 GB RAM, 1.2 GB đã đẩy xuống ổ đĩa (swap). Ngoài ra: Gradle daemon (java) đang dùng nhiều CPU; lâu rồi máy chưa khởi động lại. Việc nên làm trước: Thoát những gì chưa cần, bắt đầu với firefox, code và Gradle daemon (java).'
      : 'Main cause: memory is tight. 14.1 GB of 16.0 GB RAM in use, 1.2 GB swapped to disk. Also: Gradle daemon (java) is using a lot of CPU; it hasn\'t restarted in a while. First: Quit what you don\'t need right now, starting with firefox, code and Gradle daemon (java).',
    notes: ['ai: off'],
    ms: 0,
  };
}

function port(over: Partial<PortEntry> & Pick<PortEntry, 'port' | 'pid' | 'name' | 'kind'>): PortEntry {
  const startedAt = over.startedAt ?? Math.floor(Date.now() / 1000) - 3 * 3600;
  const addresses = over.addresses ?? ['127.0.0.1'];
  return {
    id: `${over.pid}:${startedAt}:${over.port}`,
    address: addresses[0] ?? '',
    addresses,
    command: over.name,
    cwd: null,
    user: 'demo',
    mine: true,
    startedAt,
    memory: 80 * MiB,
    lock: null,
    containers: [],
    ...over,
  };
}

function samplePorts(): PortEntry[] {
  const now = Math.floor(Date.now() / 1000);
  return [
    port({ port: 3000, pid: 5120, name: 'next-server', kind: 'next', command: 'next-server (v14.2.3)', cwd: `${HOME}/Projects/shop`, memory: 420 * MiB, startedAt: now - 2 * 3600 }),
    port({ port: 5173, pid: 4242, name: 'node', kind: 'vite', command: 'node /home/demo/Projects/site/node_modules/.bin/vite --host', cwd: `${HOME}/Projects/site`, addresses: ['0.0.0.0', '::'], memory: 180 * MiB, startedAt: now - 3 * 3600 }),
    port({ port: 8000, pid: 6011, name: 'python3', kind: 'python', command: 'python3 -m http.server 8000', cwd: HOME, memory: 21 * MiB, startedAt: now - 25 * 60 }),
    port({ port: 8081, pid: 6290, name: 'node', kind: 'metro', command: 'node /home/demo/Projects/app/node_modules/.bin/react-native start', cwd: `${HOME}/Projects/app`, memory: 310 * MiB, startedAt: now - 50 * 60 }),
    port({ port: 5432, pid: 1399, name: 'docker-proxy', kind: 'docker', command: '/usr/bin/docker-proxy -proto tcp -host-ip 0.0.0.0 -host-port 5432 -container-ip 172.17.0.2 -container-port 5432', addresses: ['0.0.0.0'], user: 'root', mine: false, memory: 4 * MiB, lock: 'docker', containers: ['shop-db'], startedAt: now - 9 * DAY }),
    port({ port: 6379, pid: 911, name: 'redis-server', kind: 'redis', command: '/usr/bin/redis-server 127.0.0.1:6379', cwd: '/var/lib/redis', user: 'redis', mine: false, lock: 'otherUser', memory: 12 * MiB, startedAt: now - 9 * DAY }),
    port({ port: 22000, pid: 2210, name: 'syncthing', kind: 'other', command: '/usr/bin/syncthing serve --no-browser --logflags=0', cwd: HOME, addresses: ['::'], memory: 64 * MiB, startedAt: now - 9 * DAY }),
    port({ port: 631, pid: 702, name: 'cupsd', kind: 'other', command: '/usr/sbin/cupsd -l', user: 'root', mine: false, lock: 'system', addresses: ['127.0.0.1', '::1'], memory: 9 * MiB, startedAt: now - 9 * DAY }),
  ];
}

export interface DemoOptions {
  // List installed apps as a system where uninstalling works would; by
  // default the demo answers as this system does.
  apps?: boolean;
}

export function createDemoBackend(options: DemoOptions = {}): Backend {
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const emit = (name: string, payload: unknown) => {
    for (const h of [...(listeners.get(name) ?? [])]) h(payload);
  };
  let findings = sampleFindings(Date.now() / 1000);
  let scan: ScanReport | null = null;
  let trash = sampleTrash();
  let cancelled = false;
  let health: HealthReport | null = null;
  let ports = samplePorts();
  let listed: PortEntry[] = [];
  const info: AppInfo = {
    version: '0.5.0',
    os: 'linux',
    home: HOME,
    locale: typeof navigator !== 'undefined' ? navigator.language : 'en-US',
    defaults: { days: 90, minMb: 100, largeMb: 500, roots: ['~/Projects', '~/src'], only: [] },
    scanners: SCANNERS,
    autoscan: false,
    disk: { total: 512 * GiB, free: 61 * GiB, used: 451 * GiB },
    recovery: [],
  };
  const tick = () => new Promise((r) => setTimeout(r, 120));
  const media: DemoContext = { home: HOME, emit, tick, scan: () => scan, disk: () => info.disk };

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
        report: { freed: p.trashTotal, commandFreedUpTo: p.commandTotal, cleanedIds: ids, failures: [], skipped: [], usedTrash: p.trashCount > 0, trashHoldsItems: p.trashCount > 0 ? true : null },
        scan,
      };
    },
    reveal: () => null,
    health_check: async () => {
      await tick();
      health = sampleHealth();
      return health;
    },
    health_summary: async (a) => {
      if (!health) throw 'no health check yet';
      await tick();
      return sampleSummary(a.lang, a.allowAi);
    },
    quit_app: () => Promise.reject(health ? 'Clarn only asks apps from the last check to quit' : 'no health check yet'),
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
    ...uninstallHandlers(media, options.apps ?? false),
    list_ports: () => {
      listed = ports;
      return ports;
    },
    stop_port: async (a) => {
      const e = listed.find((p) => p.id === a.id);
      if (!e) throw 'not in the last port listing; refresh and try again';
      await tick();
      const result: StopResult = { id: e.id, outcome: 'stopped', port: e.port, pid: e.pid, name: e.name, lock: null, error: null, forced: !!a.force, portFree: true };
      if (e.lock) {
        result.outcome = 'refused';
        result.lock = e.lock;
        result.portFree = false;
      } else if (e.name === 'syncthing' && !a.force) {
        // One program of the sample ignores the polite signal.
        result.outcome = 'still_running';
        result.portFree = false;
      } else {
        ports = ports.filter((p) => p.id !== e.id);
        result.portFree = !ports.some((p) => p.port === e.port);
      }
      listed = ports;
      return { result, listing: ports };
    },
    ...compressHandlers(media),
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
    // The demonstration is never loaded again by a window.
    follow: () => null,
    answerWaiting: () => false,
    callOf: () => null,
    shown: () => undefined,
  };
}
