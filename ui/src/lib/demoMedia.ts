// Sample data of the demonstration back end for the compress and uninstall
// views: heavy videos and photos that shrink with the level, and a few
// installed apps with what they leave behind.
import type {
  AppListing,
  AppPreview,
  AppSizes,
  CompressResult,
  InstalledApp,
  Level,
  MediaCandidate,
  UninstallItem,
  UninstallOutcome,
  UninstallReport,
} from './types';

const MiB = 1024 ** 2;
const GiB = 1024 ** 3;
const DAY = 86400;

export interface DemoContext {
  home: string;
  emit: (event: string, payload: unknown) => void;
  tick: () => Promise<unknown>;
  // The outcome's scan and disk, as the rest of the demo keeps them.
  scan: () => UninstallOutcome['scan'];
  disk: () => UninstallOutcome['disk'];
}

type Handlers = Record<string, (args: Record<string, unknown>) => unknown>;

interface Media {
  folder: string;
  name: string;
  kind: 'video' | 'photo';
  size: number;
  width: number;
  height: number;
  duration: number;
  hdr: boolean;
}

function sampleMedia(): Media[] {
  return [
    { folder: 'Videos', name: 'wedding-4k.mov', kind: 'video', size: 9.6 * GiB, width: 3840, height: 2160, duration: 3725, hdr: true },
    { folder: 'Videos/Trips', name: 'hoi-an-night-market.mp4', kind: 'video', size: 2.1 * GiB, width: 1920, height: 1080, duration: 612, hdr: false },
    { folder: 'Videos/Screen recordings', name: 'demo-call.mkv', kind: 'video', size: 740 * MiB, width: 2560, height: 1440, duration: 65, hdr: false },
    { folder: 'Pictures/Raw exports', name: 'sunrise-panorama.tiff', kind: 'photo', size: 188 * MiB, width: 12000, height: 4000, duration: 0, hdr: false },
    { folder: 'Pictures', name: 'family-2023.png', kind: 'photo', size: 41 * MiB, width: 6000, height: 4000, duration: 0, hdr: false },
    { folder: 'Desktop', name: 'scan-0001.jpg', kind: 'photo', size: 9 * MiB, width: 4960, height: 7016, duration: 0, hdr: false },
  ];
}

// What is left of a file at each level, as a share of its size.
const KEEP: Record<Level, Record<'video' | 'photo', number>> = {
  high: { video: 0.62, photo: 0.7 },
  balanced: { video: 0.34, photo: 0.45 },
  small: { video: 0.18, photo: 0.3 },
};

export function compressHandlers(ctx: DemoContext): Handlers {
  let media = sampleMedia();
  let cancelled = false;
  const path = (m: Media) => `${ctx.home}/${m.folder}/${m.name}`;
  const candidate = (m: Media, level: Level): MediaCandidate => {
    // Screen recordings and scans are already compact: they gain less.
    const keep = Math.min(0.85, KEEP[level][m.kind] * (m.name.startsWith('scan') || m.name.startsWith('demo') ? 2 : 1));
    const estimate = Math.round(m.size * keep);
    return {
      path: path(m),
      name: m.name,
      folder: `~/${m.folder}`,
      kind: m.kind,
      size: m.size,
      width: m.width,
      height: m.height,
      duration: m.duration,
      estimate,
      saving: m.size - estimate,
      ratio: (m.size - estimate) / m.size,
      hdr: m.hdr,
      modified: Date.now() / 1000 - 90 * DAY,
      reason: null,
    };
  };
  return {
    compress_list: async (a) => {
      cancelled = false;
      await ctx.tick();
      const level = a.level as Level;
      const candidates = media.map((m) => candidate(m, level)).filter((c) => c.ratio >= 0.2);
      candidates.sort((x, y) => y.saving - x.saving);
      return { candidates, roots: ['~/Videos', '~/Pictures', '~/Desktop', '~/Downloads', '~/Documents'], engineReady: true, recovery: [] };
    },
    compress_run: async (a) => {
      cancelled = false;
      const paths = (a.paths as string[]) ?? [];
      const level = a.level as Level;
      const missing = paths.find((p) => !media.some((m) => path(m) === p));
      if (missing !== undefined) throw `not in the last listing: ${missing}`;
      const results: CompressResult[] = [];
      for (let index = 0; index < paths.length; index++) {
        const m = media.find((x) => path(x) === paths[index])!;
        const before = m.size;
        if (cancelled) {
          results.push({ path: paths[index], status: 'notStarted', before, after: 0, newPath: null, reason: null });
          continue;
        }
        for (const fraction of [0, 0.25, 0.5, 0.75]) {
          if (cancelled) break;
          ctx.emit('compress-progress', { index, total: paths.length, path: paths[index], fraction });
          await ctx.tick();
        }
        if (cancelled) {
          results.push({ path: paths[index], status: 'notStarted', before, after: 0, newPath: null, reason: 'stopped' });
          continue;
        }
        ctx.emit('compress-progress', { index, total: paths.length, path: paths[index], fraction: 1 });
        const c = candidate(m, level);
        const newPath = paths[index].replace(/\.[^./]+$/, m.kind === 'video' ? '.mp4' : '.jpg');
        results.push({ path: paths[index], status: 'done', before, after: c.estimate, newPath, reason: null });
        media = media.filter((x) => x !== m);
      }
      return results;
    },
    compress_cancel: () => {
      cancelled = true;
      return null;
    },
  };
}

function sampleApps(home: string, now: number): InstalledApp[] {
  const app = (over: Partial<InstalledApp> & Pick<InstalledApp, 'id' | 'name' | 'path'>): InstalledApp => ({
    bundleId: null,
    version: null,
    lastUsed: null,
    running: false,
    forAllUsers: false,
    publisher: null,
    appSize: null,
    dataSize: null,
    linkTarget: null,
    ...over,
  });
  return [
    app({ id: 'a1', name: 'Slack', path: '/opt/Slack', version: '4.41.105', publisher: 'Slack Technologies', lastUsed: now - 2 * DAY, running: true }),
    app({ id: 'a2', name: 'Zoom', path: '/opt/zoom', version: '6.2.5', publisher: 'Zoom Video Communications', lastUsed: now - 210 * DAY }),
    app({ id: 'a3', name: 'Android Studio', path: '/opt/android-studio', version: '2024.2', publisher: 'Google', lastUsed: now - 420 * DAY, forAllUsers: true }),
    app({ id: 'a4', name: 'Spotify', path: `${home}/.local/share/spotify`, version: '1.2.48', publisher: 'Spotify AB', lastUsed: now - 35 * DAY }),
  ];
}

const SIZES: Record<string, [number, number]> = {
  a1: [410 * MiB, 1.3 * GiB],
  a2: [290 * MiB, 160 * MiB],
  a3: [2.6 * GiB, 7.9 * GiB],
  a4: [350 * MiB, 2.2 * GiB],
};

function item(appId: string, n: number, over: Partial<UninstallItem> & Pick<UninstallItem, 'path'>): UninstallItem {
  return {
    id: `${appId}i${n}`,
    place: '',
    reason: 'name',
    size: 0,
    checked: true,
    sharedWith: [],
    system: false,
    admin: false,
    background: false,
    app: false,
    ...over,
  };
}

function sampleItems(home: string, a: InstalledApp): UninstallItem[] {
  const slug = a.name.toLowerCase().replace(/\s+/g, '-');
  const [appSize, dataSize] = SIZES[a.id] ?? [0, 0];
  const items = [
    item(a.id, 0, { path: a.path, place: a.path.split('/').slice(-2, -1)[0] ?? '', reason: 'app', size: appSize, app: true, admin: a.forAllUsers }),
    item(a.id, 1, { path: `${home}/.config/${slug}`, place: '.config', size: Math.round(dataSize * 0.3) }),
    item(a.id, 2, { path: `${home}/.cache/${slug}`, place: '.cache', reason: 'bundleId', size: Math.round(dataSize * 0.7) }),
  ];
  if (a.id === 'a3') {
    items.push(item(a.id, 3, { path: `${home}/.android`, place: '~', reason: 'helper', size: 3.1 * GiB, checked: false, sharedWith: ['Flutter'] }));
    items.push(item(a.id, 4, { path: '/etc/udev/rules.d/51-android.rules', place: 'rules.d', reason: 'installFolder', size: 2048, system: true, admin: true }));
  }
  if (a.id === 'a1') items.push(item(a.id, 3, { path: `${home}/.config/autostart/slack.desktop`, place: 'autostart', reason: 'launchJob', size: 312, background: true }));
  return items;
}

// With `apps`, the listing is one of a system where uninstalling works;
// otherwise the demo answers as this system does.
export function uninstallHandlers(ctx: DemoContext, apps: boolean): Handlers {
  const now = Date.now() / 1000;
  let listed: InstalledApp[] = [];
  let previews = new Map<string, AppPreview>();
  let leftovers: Array<{ appId: string; item: UninstallItem }> = [];
  let waiting = false;
  const listing = (): AppListing => ({ supported: true, fullAccess: true, apps: listed });
  const emptyReport = (): UninstallReport => ({
    removed: [],
    freed: 0,
    failures: [],
    skippedItems: [],
    skippedApps: [],
    trashIds: [],
    background: false,
    trashHasContainers: false,
    leftovers: [],
  });
  if (!apps) {
    return {
      uninstall_list: () => ({ supported: false, fullAccess: true, apps: [] }),
      uninstall_sizes: () => [],
      uninstall_preview: () => Promise.reject('list the apps first'),
      uninstall_apps: () => Promise.reject('nothing to uninstall'),
      uninstall_leftovers: () => Promise.reject('nothing to move'),
      uninstall_stop_waiting: () => null,
    };
  }
  return {
    uninstall_list: async () => {
      await ctx.tick();
      listed = sampleApps(ctx.home, now);
      previews = new Map();
      leftovers = [];
      return listing();
    },
    uninstall_sizes: async () => {
      const out: AppSizes[] = [];
      for (const a of listed) {
        await ctx.tick();
        const [appSize, dataSize] = SIZES[a.id] ?? [0, 0];
        const sizes = { id: a.id, appSize, dataSize };
        ctx.emit('uninstall-size', sizes);
        out.push(sizes);
        listed = listed.map((x) => (x.id === a.id ? { ...x, appSize, dataSize } : x));
      }
      return out;
    },
    uninstall_preview: async (a) => {
      const ids = (a.appIds as string[]) ?? [];
      const chosen = listed.filter((x) => ids.includes(x.id));
      if (chosen.length === 0) throw 'list the apps first';
      await ctx.tick();
      const out = chosen.map((x) => ({ appId: x.id, items: sampleItems(ctx.home, x), command: null }));
      for (const p of out) previews.set(p.appId, p);
      return out;
    },
    uninstall_apps: async (a) => {
      const ids = [...new Set((a.appIds as string[]) ?? [])];
      const itemIds = new Set((a.itemIds as string[]) ?? []);
      if (ids.length === 0) throw 'nothing to uninstall';
      const report = emptyReport();
      const kept = listed.filter((x) => ids.includes(x.id) && previews.has(x.id));
      for (const id of ids) {
        if (!kept.some((x) => x.id === id)) report.skippedApps.push({ id, name: id, reason: 'notListed', detail: 'not in the last listing', moved: [] });
      }
      const chosenItems = kept.flatMap((x) => previews.get(x.id)!.items.filter((i) => i.app || itemIds.has(i.id)).map((i) => ({ app: x, item: i })));
      waiting = false;
      for (const x of kept.filter((k) => k.running)) {
        ctx.emit('uninstall-progress', { done: 0, total: 0, title: x.name, finder: false, quitting: x.name, uninstalling: null });
        for (let i = 0; i < 8 && !waiting; i++) await ctx.tick();
      }
      let done = 0;
      for (const { item: i } of chosenItems) {
        ctx.emit('uninstall-progress', { done, total: chosenItems.length, title: i.path.split('/').pop() ?? '', finder: false, quitting: null, uninstalling: null });
        await ctx.tick();
        done++;
      }
      ctx.emit('uninstall-progress', { done, total: chosenItems.length, title: '', finder: false, quitting: null, uninstalling: null });
      for (const x of kept) {
        const mine = chosenItems.filter((c) => c.app === x);
        const freed = mine.reduce((n, c) => n + c.item.size, 0);
        report.removed.push({ id: x.id, name: x.name, freed, items: mine.length, left: 0 });
        report.freed += freed;
        if (mine.some((c) => c.item.background)) report.background = true;
        // What the user chose to keep is offered again as a leftover, unchosen.
        for (const i of previews.get(x.id)!.items) {
          if (!i.app && !itemIds.has(i.id)) leftovers.push({ appId: x.id, item: { ...i, checked: false } });
        }
      }
      listed = listed.filter((x) => !kept.includes(x));
      previews = new Map();
      const byApp = new Map<string, UninstallItem[]>();
      for (const l of leftovers) byApp.set(l.appId, [...(byApp.get(l.appId) ?? []), l.item]);
      report.leftovers = [...byApp].map(([appId, items]) => ({ appId, items, command: null }));
      return { report, listing: listing(), scan: ctx.scan(), disk: ctx.disk() };
    },
    uninstall_leftovers: async (a) => {
      const ids = new Set((a.itemIds as string[]) ?? []);
      const chosen = leftovers.map((l) => l.item).filter((i) => ids.has(i.id));
      if (chosen.length === 0) throw 'nothing to move';
      for (let n = 0; n < chosen.length; n++) {
        ctx.emit('uninstall-progress', { done: n, total: chosen.length, title: chosen[n].path.split('/').pop() ?? '', finder: false, quitting: null, uninstalling: null });
        await ctx.tick();
      }
      leftovers = leftovers.filter((l) => !ids.has(l.item.id));
      const report = { ...emptyReport(), freed: chosen.reduce((n, i) => n + i.size, 0) };
      return { report, listing: listing(), scan: ctx.scan(), disk: ctx.disk() };
    },
    uninstall_stop_waiting: () => {
      waiting = true;
      return null;
    },
  };
}
