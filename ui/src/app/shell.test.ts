import { afterEach, describe, expect, it, vi } from 'vitest';
import { createApi } from '../lib/api';
import { createTracker } from '../lib/analytics';
import { SETTINGS_KEY } from '../lib/settings';
import { Shell } from './shell';
import { appInfo, deferred, FakeBackend, flush, makeShell, memoryStorage, scanReport } from '../testing/support';
import type { ScanReport } from '../lib/types';

const finding = (id: string, category: string) => ({
  id,
  scanner: 'rules',
  category,
  title: { en: id, vi: '' },
  size: 10,
  risk: 'safe' as const,
  note: { en: '', vi: '' },
  path: null,
  lastUsed: null,
  action: { type: 'trash' as const, paths: [] },
});

afterEach(() => {
  document.documentElement.removeAttribute('data-theme');
  document.documentElement.removeAttribute('data-os');
});

describe('start-up', () => {
  it('keeps app_info and the stored scan, writes the settings back and sends app_open and page_view', async () => {
    const storage = memoryStorage({ [SETTINGS_KEY]: '{nonsense' });
    const stored = scanReport();
    const b = new FakeBackend().on('app_info', () => appInfo()).on('last_scan', () => stored);
    const { shell } = makeShell(b, { storage });
    await shell.start();
    await flush();
    expect(shell.get().info?.version).toBe('0.5.0');
    expect(shell.get().scan).toBe(stored);
    expect(JSON.parse(storage.data.get(SETTINGS_KEY)!)).toMatchObject({ lang: 'auto', days: 90 });
    expect(b.tracked().slice(0, 2)).toEqual([
      { name: 'app_open', params: null },
      { name: 'page_view', params: { page_title: 'overview', page_location: 'app://clarn/overview' } },
    ]);
    for (const e of ['scan-progress', 'clean-progress', 'uninstall-progress', 'uninstall-size'])
      expect(b.listenerCount(e)).toBe(1);
  });

  it('shows a failing app_info in the banner and ignores a failing last_scan', async () => {
    const b = new FakeBackend()
      .on('app_info', () => Promise.reject('no window state'))
      .on('last_scan', () => Promise.reject('boom'));
    const { shell } = makeShell(b);
    await shell.start();
    await flush();
    expect(shell.get().error).toBe('no window state');
    expect(shell.get().info).toBeNull();
  });

  it('starts one scan with autoscan, once per page life, with the settings as options', async () => {
    const storage = memoryStorage({ [SETTINGS_KEY]: JSON.stringify({ days: 30, roots: null }) });
    const b = new FakeBackend().on('app_info', () => appInfo({ autoscan: true })).on('scan', () => scanReport());
    const { shell } = makeShell(b, { storage });
    await shell.start();
    await shell.start();
    await flush();
    expect(b.count('scan')).toBe(1);
    expect(b.calls.find((c) => c.cmd === 'scan')!.args).toEqual({
      options: { days: 30, minMb: 100, largeMb: 500, roots: [], only: [] },
    });
    // app_info keeps answering autoscan true for the whole run.
    await shell.startScan();
    expect(b.count('scan')).toBe(2);
  });

  it('does not start a scan without autoscan', async () => {
    const b = new FakeBackend().on('app_info', () => appInfo());
    const { shell } = makeShell(b);
    await shell.start();
    await flush();
    expect(b.count('scan')).toBe(0);
  });

  it('does not let a late stored scan replace a fresh one', async () => {
    const last = deferred<ScanReport | null>();
    const fresh = scanReport({ durationMs: 1 });
    const b = new FakeBackend()
      .on('app_info', () => appInfo({ autoscan: true }))
      .on('last_scan', () => last.promise)
      .on('scan', () => fresh);
    const { shell } = makeShell(b);
    await shell.start();
    await flush();
    last.resolve(scanReport({ durationMs: 2 }));
    await flush();
    expect(shell.get().scan).toBe(fresh);
  });
});

describe('scan', () => {
  async function started(scanAnswer: () => unknown) {
    const b = new FakeBackend().on('app_info', () => appInfo()).on('scan', scanAnswer);
    const { shell } = makeShell(b);
    await shell.start();
    await flush();
    return { b, shell };
  }

  it('does nothing before app_info has answered', async () => {
    const b = new FakeBackend();
    const { shell } = makeShell(b);
    await shell.startScan();
    expect(b.count('scan')).toBe(0);
  });

  it('follows progress, never lowering the finished count, and ignores a second start while running', async () => {
    const answer = deferred<ScanReport>();
    const { b, shell } = await started(() => answer.promise);
    const run = shell.startScan();
    void shell.startScan();
    expect(b.count('scan')).toBe(1);
    expect(shell.get().progress).toEqual({ running: true, done: 0, total: 3, entries: {} });
    const p = (scanner: string, state: string, done: number) => ({ scanner, state, items: 1, bytes: 5, done, total: 3 });
    b.emit('scan-progress', p('nvm', 'done', 2));
    b.emit('scan-progress', p('rules', 'done', 1));
    b.emit('scan-progress', p('projects', 'started', 2));
    expect(shell.get().progress.done).toBe(2);
    expect(Object.keys(shell.get().progress.entries).sort()).toEqual(['nvm', 'projects', 'rules']);
    answer.resolve(scanReport());
    await run;
    expect(shell.get().progress.running).toBe(false);
    expect(shell.get().progress.done).toBe(2);
  });

  it('clears the selection and leaves a category the new scan no longer has', async () => {
    const { shell } = await started(() => scanReport({ findings: [finding('a', 'dev_caches')] }));
    shell.update({ selection: new Set(['x']) });
    shell.setView({ name: 'category', key: 'projects' });
    await shell.startScan();
    expect(shell.get().selection.size).toBe(0);
    expect(shell.get().view).toEqual({ name: 'overview' });
  });

  it('stays on a category the new scan still has', async () => {
    const { shell } = await started(() => scanReport({ findings: [finding('a', 'projects')] }));
    shell.setView({ name: 'category', key: 'projects' });
    await shell.startScan();
    expect(shell.get().view).toEqual({ name: 'category', key: 'projects' });
  });

  it('sends scan_start and scan_complete', async () => {
    const { b, shell } = await started(() => scanReport());
    await shell.startScan();
    expect(b.tracked().map((e) => e.name)).toEqual(expect.arrayContaining(['scan_start', 'scan_complete']));
    expect(b.tracked().map((e) => e.name)).not.toContain('scan_cancel');
  });
});

describe('a page the window reloaded after its renderer ended', () => {
  const p = (scanner: string, state: string, done: number, total = 3) => ({ scanner, state, items: 1, bytes: 5, done, total });

  afterEach(() => {
    vi.useRealTimers();
  });

  it('says so once, until closed, and starts no second scan for --scan', async () => {
    for (const reloaded of [false, true]) {
      const b = new FakeBackend().on('app_info', () => appInfo({ autoscan: true })).on('scan', () => scanReport());
      const { shell } = makeShell(b, { reloaded });
      await shell.start();
      await flush();
      expect(shell.get().reloadNotice).toBe(reloaded);
      expect(b.count('scan')).toBe(reloaded ? 0 : 1);
      shell.dismissReloadNotice();
      expect(shell.get().reloadNotice).toBe(false);
    }
  });

  it('follows the scan the page before it left running: every scanner as it stands, then its report', async () => {
    const old = scanReport({ scannedAt: 1_700_000_000 });
    const fresh = scanReport({ scannedAt: 1_700_000_500, findings: [finding('a', 'projects')] });
    const b = new FakeBackend().on('app_info', () => appInfo()).on('last_scan', () => old);
    const { shell } = makeShell(b, { reloaded: true });
    await shell.start();
    await flush();
    expect(shell.get().scan).toBe(old);
    // The core hands what runs, with each scanner's latest news: two of
    // three scanners ended.
    b.emit('handover', {
      works: [
        {
          kind: 'scan',
          command: 'scan',
          call: 'old.3',
          running: true,
          progress: [p('nvm', 'done', 1), p('rules', 'done', 2), p('projects', 'started', 2)],
        },
      ],
    });
    const progress = shell.get().progress;
    expect(progress).toMatchObject({ running: true, done: 2, total: 3 });
    expect(Object.fromEntries(Object.entries(progress.entries).map(([k, e]) => [k, e.state]))).toEqual({
      nvm: 'done',
      rules: 'done',
      projects: 'started',
    });
    expect(shell.get().works.scan?.call).toBe('old.3');
    b.emit('scan-progress', p('projects', 'done', 3));
    expect(shell.get().progress.done).toBe(3);
    // Its answer comes to this page, which waits for it.
    expect(b.answerWaiting('old.3', { ok: true, value: fresh })).toBe(true);
    await flush();
    expect(shell.get().scan).toBe(fresh);
    expect(shell.get().progress.running).toBe(false);
    expect(b.tracked().map((e) => e.name)).toContain('scan_complete');
    // The views show it as it is applied: the core is told so.
    expect(b.shownCalls).toEqual(['old.3']);
    // Its own scans go on as usual.
    b.on('scan', () => scanReport({ scannedAt: 1_700_000_900 }));
    await shell.startScan();
    expect(shell.get().scan?.scannedAt).toBe(1_700_000_900);
  });

  it('a followed scan the user cancels ends as a cancelled scan, keeping the scan it had', async () => {
    const old = scanReport();
    const b = new FakeBackend().on('app_info', () => appInfo()).on('last_scan', () => old);
    const { shell } = makeShell(b, { reloaded: true });
    await shell.start();
    await flush();
    b.emit('handover', { works: [{ kind: 'scan', command: 'scan', call: 'old.1', running: true, progress: [] }] });
    expect(shell.get().progress.running).toBe(true);
    shell.cancelScan();
    expect(b.count('cancel_scan')).toBe(1);
    b.answerWaiting('old.1', { ok: false, error: 'cancelled' });
    await flush();
    expect(shell.get().progress.running).toBe(false);
    expect(shell.get().scan).toBe(old);
    expect(shell.get().error).toBeNull();
    // Nothing to show: the core need not keep it.
    expect(b.shownCalls).toEqual(['old.1']);
  });

  it('shows the result of a clean that ended with no page to hear it, and the scan without what it cleaned', async () => {
    const before = scanReport({ findings: [finding('a', 'dev_caches'), finding('b', 'projects')] });
    const after = scanReport({ findings: [finding('b', 'projects')] });
    const b = new FakeBackend().on('app_info', () => appInfo()).on('last_scan', () => before).on('trash_list', () => null);
    const { shell } = makeShell(b, { reloaded: true });
    await shell.start();
    await flush();
    shell.update({ selection: new Set(['a', 'b']) });
    const report = { freed: 10, commandFreedUpTo: 0, cleanedIds: ['a'], failures: [], skipped: [], usedTrash: true };
    b.emit('handover', {
      works: [{ kind: 'clean', command: 'clean', call: 'old.2', running: false, answer: { ok: true, value: { report, scan: after } } }],
    });
    await flush();
    // The result dialog tells the core once it has shown it (CleanDialogs).
    expect(shell.get()).toMatchObject({ cleaning: false, cleanResult: report, cleanResultCall: 'old.2', scan: after });
    expect(b.shownCalls).toEqual([]);
    expect([...shell.get().selection]).toEqual(['b']);
    expect(b.tracked().map((e) => e.name)).toContain('clean_done');
  });

  it('follows a clean still running: its overlay from where it is, then its result', async () => {
    const b = new FakeBackend().on('app_info', () => appInfo()).on('trash_list', () => null);
    const { shell } = makeShell(b, { reloaded: true });
    await shell.start();
    await flush();
    const progress = { done: 1, total: 2, title: 'npm cache', finder: false };
    b.emit('handover', { works: [{ kind: 'clean', command: 'clean', call: 'old.4', running: true, progress: [progress] }] });
    expect(shell.get()).toMatchObject({ cleaning: true, cleanProgress: progress, cleanResult: null });
    b.emit('clean-progress', { done: 2, total: 2, title: '', finder: false });
    expect(shell.get().cleanProgress?.done).toBe(2);
    const report = { freed: 0, commandFreedUpTo: 5, cleanedIds: ['x'], failures: [], skipped: [], usedTrash: false };
    b.answerWaiting('old.4', { ok: true, value: { report, scan: null } });
    await flush();
    expect(shell.get()).toMatchObject({ cleaning: false, cleanResult: report });
  });

  it('follows a Trash operation by its command, then shows its result', async () => {
    const listing = { items: [], total: 0, count: 0, access: 'full', canDeleteItems: true, canRestore: true, sizesPartial: false, error: null, notes: [] };
    for (const [command, mode] of [
      ['trash_empty', 'empty'],
      ['trash_delete', 'delete'],
      ['trash_restore', 'restore'],
    ] as const) {
      const b = new FakeBackend().on('app_info', () => appInfo());
      const { shell } = makeShell(b, { reloaded: true });
      await shell.start();
      await flush();
      b.emit('handover', { works: [{ kind: 'trash', command, call: `old.${mode}`, running: true, progress: [] }] });
      expect(shell.get().trashOp).toBe(mode);
      const outcome = { report: { done: 1, freed: 1, failures: [] }, listing, scan: null, disk: { total: 9, free: 8, used: 1 } };
      b.answerWaiting(`old.${mode}`, { ok: true, value: outcome });
      await flush();
      expect(shell.get().trashOp).toBeNull();
      expect(shell.get().trashResult).toEqual({ mode, outcome, call: `old.${mode}` });
      expect(shell.get().trashListing).toEqual(listing);
    }
  });

  it('leaves alone the work it waits for itself, giving it an answer that came with the handover', async () => {
    const b = new FakeBackend().on('app_info', () => appInfo());
    const { shell } = makeShell(b, { reloaded: true });
    await shell.start();
    await flush();
    // The page's own clean: it waits for its answer already.
    const own = b.follow('mine.1')!;
    b.emit('handover', { works: [{ kind: 'clean', command: 'clean', call: 'mine.1', running: true, progress: [] }] });
    expect(shell.get().cleaning).toBe(false);
    b.emit('handover', {
      works: [{ kind: 'clean', command: 'clean', call: 'mine.1', running: false, answer: { ok: false, error: 'no scan yet' } }],
    });
    await expect(own).rejects.toBe('no scan yet');
    expect(shell.get().cleanResult).toBeNull();
    expect(shell.get().error).toBeNull();
  });

  it('hands a compression to the compress view to follow', async () => {
    const b = new FakeBackend().on('app_info', () => appInfo());
    const { shell } = makeShell(b, { reloaded: true, view: { name: 'compress' } });
    await shell.start();
    await flush();
    const progress = { index: 1, total: 3, path: '/home/ann/a.mp4', fraction: 0.5 };
    b.emit('handover', { works: [{ kind: 'compress', command: 'compress_run', call: 'old.7', running: true, progress: [progress] }] });
    const handed = shell.get().compressHanded!;
    expect(handed.progress).toEqual(progress);
    b.answerWaiting('old.7', { ok: true, value: [] });
    await expect(handed.followed).resolves.toEqual([]);
    expect(shell.get().view).toEqual({ name: 'compress' });
  });
});

describe('what runs in the core', () => {
  it('is kept from the work notices, and "busy" says it in the page language', async () => {
    const storage = memoryStorage({ [SETTINGS_KEY]: JSON.stringify({ lang: 'vi' }) });
    const b = new FakeBackend().on('app_info', () => appInfo());
    const { shell } = makeShell(b, { storage });
    await shell.start();
    await flush();
    shell.showError('busy');
    expect(shell.get().error).toBe('Một việc khác vẫn đang chạy; hãy chờ cho xong.');
    b.emit('work', { kind: 'clean', command: 'clean', call: 'p.1', running: true });
    shell.showError('busy');
    expect(shell.get().error).toBe('Việc dọn dẹp vẫn đang chạy; hãy chờ cho xong.');
    shell.updateSettings({ lang: 'en' });
    for (const [kind, text] of [
      ['scan', 'A scan is still running; wait for it to finish.'],
      ['trash', 'A Trash operation is still running; wait for it to finish.'],
      ['compress', 'A compression is still running; wait for it to finish.'],
      ['uninstall', 'An uninstall is still running; wait for it to finish.'],
    ] as const) {
      b.emit('work', { kind: 'clean', command: 'clean', call: 'p.1', running: false });
      b.emit('work', { kind, command: kind, call: `p.${kind}`, running: true });
      shell.showError('busy');
      expect(shell.get().error).toBe(text);
      b.emit('work', { kind, command: kind, call: `p.${kind}`, running: false });
    }
    expect(shell.get().works).toEqual({});
    // The end of an older work of a kind does not end the newer one.
    b.emit('work', { kind: 'scan', command: 'scan', call: 'p.9', running: true });
    b.emit('work', { kind: 'scan', command: 'scan', call: 'p.8', running: false });
    expect(shell.get().works.scan?.call).toBe('p.9');
    // Any other text stays as it came.
    shell.showError('busy elsewhere');
    expect(shell.get().error).toBe('busy elsewhere');
  });
});

describe('the page address', () => {
  it('names the view and the chosen language as they change', async () => {
    const written: string[] = [];
    const storage = memoryStorage({ [SETTINGS_KEY]: JSON.stringify({ lang: 'vi' }) });
    const b = new FakeBackend().on('app_info', () => appInfo());
    const { shell } = makeShell(b, { storage, writeAddress: (f) => written.push(f) });
    await shell.start();
    await flush();
    shell.setView({ name: 'trash' });
    shell.update({ progress: { ...shell.get().progress } });
    shell.updateSettings({ lang: 'auto' });
    shell.setView({ name: 'overview' });
    expect(written).toEqual(['lang=vi', 'view=trash&lang=vi', 'view=trash', '']);
  });

  it('opens on the view it names, leaving a category of no scan for the overview', async () => {
    for (const [view, stored, shown] of [
      [{ name: 'health' }, null, { name: 'health' }],
      [{ name: 'category', key: 'projects' }, scanReport({ findings: [finding('a', 'projects')] }), { name: 'category', key: 'projects' }],
      [{ name: 'category', key: 'projects' }, scanReport({ findings: [finding('a', 'dev_caches')] }), { name: 'overview' }],
      [{ name: 'category', key: 'projects' }, null, { name: 'overview' }],
    ] as const) {
      const b = new FakeBackend().on('app_info', () => appInfo()).on('last_scan', () => stored);
      const { shell } = makeShell(b, { reloaded: true, view });
      expect(shell.get().view).toEqual(view);
      await shell.start();
      await flush();
      expect(shell.get().view).toEqual(shown);
    }
  });
});

describe('error banner', () => {
  it('shows the latest error unchanged, and Close clears it', () => {
    const { shell } = makeShell(new FakeBackend());
    shell.showError('not found');
    shell.showError(new Error('Error during a `trash` operation: denied'));
    expect(shell.get().error).toBe('Error during a `trash` operation: denied');
    shell.clearError();
    expect(shell.get().error).toBeNull();
  });

  it('is cleared when a scan starts, and a scan answered "cancelled" is no error', async () => {
    const b = new FakeBackend().on('app_info', () => appInfo()).on('scan', () => Promise.reject('cancelled'));
    const { shell } = makeShell(b);
    await shell.start();
    await flush();
    shell.showError('reveal failed');
    await shell.startScan();
    expect(shell.get().error).toBeNull();
    expect(b.tracked().map((e) => e.name)).toContain('scan_cancel');
    expect(b.tracked().map((e) => e.name)).not.toContain('scan_complete');
  });

  it('shows any other scan rejection', async () => {
    const b = new FakeBackend().on('app_info', () => appInfo()).on('scan', () => Promise.reject('disk on fire'));
    const { shell } = makeShell(b);
    await shell.start();
    await flush();
    await shell.startScan();
    expect(shell.get().error).toBe('disk on fire');
    expect(shell.get().progress.running).toBe(false);
  });
});

describe('language and theme', () => {
  it.each([
    ['auto', 'vi-VN', 'vi'],
    ['auto', 'en-US', 'en'],
    ['en', 'vi-VN', 'en'],
  ])('lang %s with system locale %s gives %s', async (lang, locale, expected) => {
    const storage = memoryStorage({ [SETTINGS_KEY]: JSON.stringify({ lang }) });
    const b = new FakeBackend().on('app_info', () => appInfo({ locale }));
    const { shell } = makeShell(b, { storage, navigatorLanguage: 'fr' });
    await shell.start();
    await flush();
    expect(shell.lang).toBe(expected);
    expect(document.documentElement.getAttribute('lang')).toBe(expected);
  });

  it('uses the webview language until app_info answers, and counts os as macos', () => {
    const { shell } = makeShell(new FakeBackend(), { navigatorLanguage: 'vi' });
    expect(shell.lang).toBe('vi');
    expect(shell.os).toBe('macos');
    expect(shell.t('revealTip')).toBe('Hiện trong Finder');
  });

  it('sets and removes the theme attribute and follows os', async () => {
    const b = new FakeBackend().on('app_info', () => appInfo());
    const { shell } = makeShell(b);
    await shell.start();
    await flush();
    const root = document.documentElement;
    expect(root.hasAttribute('data-theme')).toBe(false);
    expect(root.getAttribute('data-os')).toBe('linux');
    shell.updateSettings({ theme: 'dark' });
    expect(root.getAttribute('data-theme')).toBe('dark');
    shell.updateSettings({ theme: 'light' });
    expect(root.getAttribute('data-theme')).toBe('light');
    shell.updateSettings({ theme: 'system' });
    expect(root.hasAttribute('data-theme')).toBe(false);
  });

  it('stores every change whole and reports a language change once', async () => {
    const b = new FakeBackend().on('app_info', () => appInfo());
    const { shell, storage } = makeShell(b);
    await shell.start();
    shell.updateSettings({ lang: 'vi' });
    shell.updateSettings({ lang: 'vi' });
    shell.updateSettings({ days: 0 });
    const stored = JSON.parse((storage as ReturnType<typeof memoryStorage>).data.get(SETTINGS_KEY)!);
    expect(stored).toEqual({ lang: 'vi', theme: 'system', days: 1, minMb: 100, largeMb: 500, roots: null, aiSummary: 'auto' });
    expect(b.tracked().filter((e) => e.name === 'language_change')).toEqual([
      { name: 'language_change', params: { lang: 'vi' } },
    ]);
  });
});

describe('views', () => {
  it('send page_view on a change, category_open for a category, nothing for the same view', () => {
    const b = new FakeBackend();
    const { shell } = makeShell(b);
    shell.setView({ name: 'trash' });
    shell.setView({ name: 'trash' });
    shell.setView({ name: 'category', key: 'dev_caches' });
    expect(b.tracked()).toEqual([
      { name: 'page_view', params: { page_title: 'trash', page_location: 'app://clarn/trash' } },
      { name: 'page_view', params: { page_title: 'category/dev_caches', page_location: 'app://clarn/category/dev_caches' } },
      { name: 'category_open', params: { category: 'dev_caches' } },
    ]);
  });
});

describe('usage events', () => {
  it('are never sent by the demonstration back end', async () => {
    const b = new FakeBackend(true).on('app_info', () => appInfo({ autoscan: true })).on('scan', () => scanReport());
    const { shell } = makeShell(b, { withWindow: true });
    await shell.start();
    await flush();
    shell.setView({ name: 'settings' });
    shell.updateSettings({ lang: 'vi' });
    window.dispatchEvent(new ErrorEvent('error', { message: 'boom' }));
    shell.stop();
    expect(b.count('scan')).toBe(1);
    expect(b.count('analytics_track')).toBe(0);
  });

  it('report uncaught errors and unhandled rejections as app_error', async () => {
    const b = new FakeBackend().on('app_info', () => appInfo());
    const { shell } = makeShell(b, { withWindow: true });
    await shell.start();
    window.dispatchEvent(new ErrorEvent('error', { message: 'x is not a function' }));
    const ev = new Event('unhandledrejection') as Event & { reason: unknown };
    ev.reason = 'y'.repeat(200);
    window.dispatchEvent(ev);
    shell.stop();
    window.dispatchEvent(new ErrorEvent('error', { message: 'after stop' }));
    const errors = b.tracked().filter((e) => e.name === 'app_error');
    expect(errors).toEqual([
      { name: 'app_error', params: { description: 'ui x is not a function', fatal: 0 } },
      { name: 'app_error', params: { description: `ui promise ${'y'.repeat(80)}`, fatal: 0 } },
    ]);
  });

  it('ignore a failing analytics_track', async () => {
    const b = new FakeBackend().on('analytics_track', () => Promise.reject('down'));
    const tracker = createTracker(createApi(b));
    expect(() => tracker.track('app_open')).not.toThrow();
    await flush();
  });

  it('go through the window bridge when it is present', async () => {
    const b = new FakeBackend().on('app_info', () => appInfo());
    const shell = new Shell(createApi(b), createTracker(createApi(b)), {
      storage: null,
      window: null,
      document: null,
      navigatorLanguage: 'en',
    });
    await shell.start();
    expect(b.tracked()[0]).toEqual({ name: 'app_open', params: null });
  });
});
