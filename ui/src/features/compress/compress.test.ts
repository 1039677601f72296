import { describe, expect, it } from 'vitest';
import { createApi } from '../../lib/api';
import {
  chosen,
  CompressStore,
  dimensions,
  groupResults,
  progressView,
  ratioChip,
  resultTexts,
  resultWarns,
  rootsText,
  selectionTotals,
  trashNameKey,
} from './compress';
import { makeTranslate } from '../../lib/i18n';
import { candidate, compressResult, GiB, mediaListing, MiB } from '../../testing/fixtures';
import { deferred, FakeBackend, flush, holdAnswers } from '../../testing/support';
import type { CompressListing, CompressResult } from '../../lib/types';

function makeStore(b: FakeBackend) {
  const errors: string[] = [];
  const tracked: Array<{ name: string; params?: unknown }> = [];
  const store = new CompressStore({
    api: createApi(b),
    showError: (reason) => errors.push(String(reason)),
    track: (name, params) => tracked.push(params === undefined ? { name } : { name, params }),
  });
  return { store, errors, tracked };
}

const levels = (b: FakeBackend) => b.calls.filter((c) => c.cmd === 'compress_list').map((c) => c.args.level);

const t = makeTranslate('en', 'linux');
const big = candidate('wedding.mov', { size: 10 * GiB, estimate: 3 * GiB }); // saves 70%
const mid = candidate('trip.mp4', { size: 2 * GiB, estimate: GiB }); // 50% exactly
const small = candidate('scan.jpg', { kind: 'photo', size: 40 * MiB, estimate: 28 * MiB, duration: 0 }); // 30%

describe('listing', () => {
  it('starts at balanced, keeps the answer and selects the candidates that lose at least half', async () => {
    const b = new FakeBackend();
    const held = holdAnswers<CompressListing>(b, 'compress_list');
    const { store, tracked } = makeStore(b);
    const listed = store.list();
    expect(store.get().loading).toBe(true);
    expect(levels(b)).toEqual(['balanced']);
    held[0].resolve(mediaListing([big, mid, small]));
    await listed;
    expect(store.get().loading).toBe(false);
    expect([...store.get().selected]).toEqual([big.path, mid.path]);
    expect(tracked).toEqual([{ name: 'compress_list', params: { compress_level: 'balanced' } }]);
  });

  it('starts with nothing selected when every candidate saves less than half', async () => {
    const b = new FakeBackend().on('compress_list', () => mediaListing([small]));
    const { store } = makeStore(b);
    await store.list();
    expect(store.get().selected.size).toBe(0);
    expect(chosen(store.get())).toEqual([]);
  });

  it.each([
    ['the newer answer arrives last', [0, 1]],
    ['the newer answer arrives first', [1, 0]],
  ])('switching the level twice shows only the last level, when %s', async (_name, order) => {
    const b = new FakeBackend();
    const held = holdAnswers<CompressListing>(b, 'compress_list');
    const { store, tracked } = makeStore(b);
    store.setLevel('high');
    store.setLevel('small');
    expect(levels(b)).toEqual(['high', 'small']);
    const answers = [mediaListing([big]), mediaListing([mid, small])];
    let latestAnswered = false;
    for (const i of order) {
      held[i].resolve(answers[i]);
      await flush();
      // Only the latest request ends the loading state.
      latestAnswered ||= i === 1;
      expect(store.get().loading).toBe(!latestAnswered);
    }
    expect(store.get().level).toBe('small');
    expect(store.get().listing?.candidates).toEqual([mid, small]);
    expect(tracked).toEqual([{ name: 'compress_list', params: { compress_level: 'small' } }]);
  });

  it('sends a failed listing to the error banner and keeps what it had', async () => {
    const b = new FakeBackend().on('compress_list', () => mediaListing([big]));
    const { store, errors } = makeStore(b);
    await store.list();
    b.on('compress_list', () => Promise.reject('invalid level'));
    store.refresh();
    await flush();
    expect(errors).toEqual(['invalid level']);
    expect(store.get().loading).toBe(false);
    expect(store.get().listing?.candidates).toEqual([big]);
  });
});

describe('selection', () => {
  it('toggles files and all files; totals sum the sizes and the savings of the chosen ones', async () => {
    const b = new FakeBackend().on('compress_list', () => mediaListing([big, mid, small]));
    const { store } = makeStore(b);
    await store.list();
    store.toggle(big.path);
    store.toggle(small.path);
    expect(chosen(store.get()).map((c) => c.name)).toEqual(['trip.mp4', 'scan.jpg']);
    expect(selectionTotals(chosen(store.get()))).toEqual({
      n: 2,
      size: 2 * GiB + 40 * MiB,
      saving: GiB + 12 * MiB,
    });
    store.toggleAll();
    expect(store.get().selected.size).toBe(3);
    store.toggleAll();
    expect(store.get().selected.size).toBe(0);
    expect(selectionTotals([])).toEqual({ n: 0, size: 0, saving: 0 });
  });
});

describe('files every run would leave alone', () => {
  // Shown with the core's reason and no saving.
  const font = candidate('concert.mkv', {
    size: 3 * GiB,
    estimate: 3 * GiB,
    saving: 0,
    ratio: 0,
    reason: 'MP4 cannot hold an attachment (Be Vietnam.ttf)',
  });

  it('are never preselected, toggled, selected with all or sent to a run, and count in no total', async () => {
    const b = new FakeBackend()
      .on('compress_list', () => mediaListing([big, mid, font]))
      .on('compress_run', (a) => (a.paths as string[]).map((p) => compressResult(p)));
    const { store } = makeStore(b);
    await store.list();
    expect([...store.get().selected]).toEqual([big.path, mid.path]);
    store.toggle(font.path);
    expect(store.get().selected.has(font.path)).toBe(false);
    store.toggleAll();
    expect(store.get().selected.size).toBe(0);
    store.toggleAll();
    expect([...store.get().selected]).toEqual([big.path, mid.path]);
    // Even a selection that names it is never run.
    const named = chosen({ listing: store.get().listing, selected: new Set([mid.path, font.path]) });
    expect(named.map((c) => c.name)).toEqual(['trip.mp4']);
    expect(selectionTotals(named)).toEqual({ n: 1, size: 2 * GiB, saving: GiB });
    store.toggle(big.path);
    store.openConfirm();
    await store.run();
    expect(b.calls.find((c) => c.cmd === 'compress_run')?.args.paths).toEqual([mid.path]);
  });

  it('a file ticked before and left alone now is unticked, and ticked again once a run may take it', async () => {
    const b = new FakeBackend().on('compress_list', () => mediaListing([big]));
    const { store } = makeStore(b);
    await store.list();
    expect([...store.get().selected]).toEqual([big.path]);
    b.on('compress_list', () => mediaListing([{ ...big, estimate: big.size, saving: 0, ratio: 0, reason: 'gone odd' }]));
    store.refresh();
    await flush();
    expect(store.get().selected.size).toBe(0);
    b.on('compress_list', () => mediaListing([big]));
    store.refresh();
    await flush();
    expect([...store.get().selected]).toEqual([big.path]);
  });
});

describe('kept choices', () => {
  const later = candidate('later.mp4', { size: 4 * GiB, estimate: GiB }); // 75%, appears after the run

  it('a run and a change of level keep what the user unticked; only files not shown before start preselected', async () => {
    const b = new FakeBackend()
      .on('compress_list', () => mediaListing([big, mid, small]))
      .on('compress_run', (a) => (a.paths as string[]).map((p) => compressResult(p)));
    const { store } = makeStore(b);
    await store.list();
    expect([...store.get().selected]).toEqual([big.path, mid.path]);
    // The user leaves the big video out and takes the photo in.
    store.toggle(big.path);
    store.toggle(small.path);
    b.on('compress_list', () => mediaListing([big, later]));
    await store.run();
    expect(b.calls.find((c) => c.cmd === 'compress_run')?.args.paths).toEqual([mid.path, small.path]);
    // Listed again after the run: the big video stays out, the new file
    // starts ticked.
    expect([...store.get().selected]).toEqual([later.path]);

    // At another level the same files keep their choices too, and a file
    // shown before that the user never touched keeps its state.
    b.on('compress_list', () => mediaListing([{ ...big, ratio: 0.8 }, later, { ...small, ratio: 0.6 }]));
    store.setLevel('small');
    await flush();
    expect([...store.get().selected]).toEqual([later.path, small.path]);
    store.toggleAll();
    b.on('compress_list', () => mediaListing([big, later]));
    store.setLevel('balanced');
    await flush();
    expect([...store.get().selected].sort()).toEqual([big.path, later.path].sort());
  });
});

describe('running', () => {
  async function listed(b: FakeBackend) {
    b.on('compress_list', () => mediaListing([big, mid, small]));
    const made = makeStore(b);
    await made.store.list();
    return made;
  }

  it('compresses the selection in the listing order, then lists again at the same level', async () => {
    const run = deferred<CompressResult[]>();
    const b = new FakeBackend().on('compress_run', () => run.promise);
    const { store, tracked } = await listed(b);
    store.setLevel('high');
    await flush();
    store.toggle(small.path);
    store.toggle(big.path);
    store.toggle(big.path);
    store.openConfirm();
    expect(store.get().confirming).toBe(true);
    const running = store.run();
    const s = store.get();
    expect(s.confirming).toBe(false);
    expect(s.running).toBe(true);
    expect(s.progress).toEqual({ index: 0, total: 3, path: big.path, fraction: 0 });
    const call = b.calls.find((c) => c.cmd === 'compress_run');
    expect(call?.args).toEqual({ paths: [big.path, mid.path, small.path], level: 'high' });

    // Frozen while it runs: level, selection and Refresh.
    store.setLevel('small');
    store.toggle(big.path);
    store.toggleAll();
    store.refresh();
    expect(store.get().level).toBe('high');
    expect(store.get().selected.size).toBe(3);
    expect(b.count('compress_list')).toBe(2);

    run.resolve([compressResult(big.path)]);
    await running;
    expect(store.get().running).toBe(false);
    expect(store.get().progress).toBeNull();
    expect(store.get().results).toEqual([compressResult(big.path)]);
    // The results dialog tells the core once it has shown them.
    expect(store.get().resultsCall).toBe(`fake.${b.calls.indexOf(call!) + 1}`);
    expect(b.shownCalls).toEqual([]);
    expect(levels(b)).toEqual(['balanced', 'high', 'high']);
    expect(tracked.map((e) => e.name)).toEqual(['compress_list', 'compress_list', 'compress_start', 'compress_done', 'compress_list']);
    expect(tracked[2]).toEqual({ name: 'compress_start', params: { compress_level: 'high' } });
  });

  it('sends a refused run to the error banner, closes the overlay and lists again', async () => {
    const b = new FakeBackend().on('compress_run', () => Promise.reject('busy'));
    const { store, errors, tracked } = await listed(b);
    await store.run();
    expect(errors).toEqual(['busy']);
    // Shown in the banner at once.
    expect(b.shownCalls).toEqual([`fake.${b.calls.findIndex((c) => c.cmd === 'compress_run') + 1}`]);
    expect(store.get().running).toBe(false);
    expect(store.get().progress).toBeNull();
    expect(store.get().results).toBeNull();
    expect(b.count('compress_list')).toBe(2);
    expect(tracked.map((e) => e.name)).not.toContain('compress_done');
  });

  it('follows a run the page before this one started: its overlay from where it is, then its results', async () => {
    const b = new FakeBackend();
    const { store, tracked } = await listed(b);
    const followed = deferred<CompressResult[]>();
    const progress = { index: 1, total: 2, path: mid.path, fraction: 0.4 };
    const following = store.follow(followed.promise, progress);
    expect(store.get()).toMatchObject({ running: true, progress, results: null, confirming: false });
    // Progress goes on from there, never back.
    store.applyProgress({ index: 1, total: 2, path: mid.path, fraction: 0.2 });
    expect(store.get().progress).toEqual(progress);
    store.applyProgress({ index: 1, total: 2, path: mid.path, fraction: 0.9 });
    expect(store.get().progress?.fraction).toBe(0.9);
    // No second run starts beside it, and nothing was asked of the core.
    void store.follow(Promise.resolve([]), null);
    expect(b.count('compress_run')).toBe(0);
    followed.resolve([compressResult(mid.path)]);
    await following;
    expect(store.get()).toMatchObject({ running: false, progress: null, results: [compressResult(mid.path)] });
    expect(tracked.map((e) => e.name)).toContain('compress_done');
    expect(b.count('compress_list')).toBe(2);
  });

  it('never moves the bar back, and ignores progress when nothing runs', async () => {
    const run = deferred<CompressResult[]>();
    const b = new FakeBackend().on('compress_run', () => run.promise);
    const { store } = await listed(b);
    store.applyProgress({ index: 1, total: 2, path: mid.path, fraction: 0.5 });
    expect(store.get().progress).toBeNull();
    const running = store.run();
    const steps = [
      { index: 0, total: 2, path: big.path, fraction: 0.4, shown: 0.4 },
      { index: 0, total: 2, path: big.path, fraction: 0.2, shown: 0.4 }, // late: dropped
      { index: 1, total: 2, path: mid.path, fraction: 0, shown: 1 },
      { index: 0, total: 2, path: big.path, fraction: 1, shown: 1 }, // the first file's end, after the second began
      { index: 1, total: 2, path: mid.path, fraction: 0.75, shown: 1.75 },
    ];
    for (const { shown, ...p } of steps) {
      store.applyProgress(p);
      const now = store.get().progress!;
      expect(now.index + now.fraction).toBe(shown);
    }
    run.resolve([]);
    await running;
    store.applyProgress({ index: 1, total: 2, path: mid.path, fraction: 1 });
    expect(store.get().progress).toBeNull();
  });

  it('asks the core to stop once; a failed stop is reported as a page error, not in the banner', async () => {
    const run = deferred<CompressResult[]>();
    const b = new FakeBackend().on('compress_run', () => run.promise).on('compress_cancel', () => Promise.reject('gone'));
    const { store, errors, tracked } = await listed(b);
    store.stop();
    expect(b.count('compress_cancel')).toBe(0);
    const running = store.run();
    store.stop();
    store.stop();
    await flush();
    expect(b.count('compress_cancel')).toBe(1);
    expect(store.get().stopping).toBe(true);
    expect(errors).toEqual([]);
    expect(tracked[tracked.length - 1]).toEqual({ name: 'app_error', params: { description: 'ui promise gone', fatal: 0 } });
    run.resolve([]);
    await running;
    expect(store.get().stopping).toBe(false);
  });

  it('opens no confirmation without a selection or while a listing runs', async () => {
    const b = new FakeBackend().on('compress_list', () => mediaListing([small]));
    const { store } = makeStore(b);
    await store.list();
    store.openConfirm();
    expect(store.get().confirming).toBe(false);
    store.toggle(small.path);
    b.on('compress_list', () => new Promise(() => undefined));
    store.refresh();
    store.openConfirm();
    expect(store.get().confirming).toBe(false);
  });
});

describe('result icon', () => {
  const done = compressResult('/a.mov');
  const failed = compressResult('/b.mov', { status: 'failed', newPath: null, reason: 'verify: audio track missing' });
  const skipped = compressResult('/c.mov', { status: 'skipped', newPath: null, reason: 'read-only' });
  const noGain = compressResult('/d.jpg', { status: 'noGain', newPath: null });
  const notStarted = compressResult('/e.mov', { status: 'notStarted', newPath: null });
  it.each<[string, boolean, CompressResult[]]>([
    ['one file done', false, [done]],
    ['one done, one skipped', false, [done, skipped]],
    ['one done, one already compact, one not started', false, [done, noGain, notStarted]],
    ['one done, one failed', true, [done, failed]],
    ['none started', true, [notStarted, notStarted]],
    ['only skipped', true, [skipped]],
    ['only already compact', true, [noGain]],
    ['no results', true, []],
  ])('%s: warns %s', (_, warns, results) => {
    expect(resultWarns(groupResults(results))).toBe(warns);
  });
});

describe('texts', () => {
  it.each([
    [3725, '3840×2160 · 1:02:05'],
    [65, '3840×2160 · 1:05'],
    [5, '3840×2160 · 0:05'],
  ])('a video of %d seconds reads %s', (duration, text) => {
    expect(dimensions(candidate('v.mp4', { duration }))).toBe(text);
  });

  it('a photo shows its size only', () => {
    expect(dimensions(candidate('p.jpg', { kind: 'photo', width: 6000, height: 4000, duration: 0 }))).toBe('6000×4000');
  });

  it.each([
    [0.624, '−62%'],
    [0.2, '−20%'],
    [0.994, '−99%'],
    [0.995, '−99%'],
    [0.9999, '−99%'],
    [Number.NaN, '−0%'],
  ])('the chip of a saving of %d reads %s, never the whole file for a part of it', (ratio, text) => {
    expect(ratioChip(ratio)).toBe(text);
  });

  it.each([
    ['linux', 'trashNameLinux'],
    ['windows', 'trashNameWin'],
    ['macos', 'trashNameMac'],
    ['freebsd', 'trashNameMac'],
  ])('names the Trash on %s with %s', (os, key) => {
    expect(trashNameKey(os)).toBe(key);
  });

  it('joins the searched folders, or shows the home folder when there are none', () => {
    expect(rootsText(mediaListing([], { roots: ['~/Videos', '~/Pictures'] }))).toBe('~/Videos, ~/Pictures');
    expect(rootsText(mediaListing([], { roots: [] }))).toBe('~');
    expect(rootsText(null)).toBe('~');
  });

  it('shows the file being compressed, its share and the place in the run', () => {
    const v = progressView(t, { index: 1, total: 4, path: '/home/ann/Videos/a.mov', fraction: 0.456 }, '/home/ann');
    expect(v).toEqual({ title: 'Compressing 2 of 4', fraction: 1.456 / 4, line: '~/Videos/a.mov · 46%' });
    // The index never shows past the total.
    expect(progressView(t, { index: 4, total: 4, path: '/x', fraction: 1 }, null).title).toBe('Compressing 4 of 4');
  });

  it('words the results per status', () => {
    const results: CompressResult[] = [
      compressResult('/a.mov', { before: 300 * MiB, after: 100 * MiB }),
      compressResult('/b.mov', { before: 50 * MiB, after: 10 * MiB }),
      compressResult('/c.jpg', { status: 'noGain', after: 95 * MiB, newPath: null }),
      compressResult('/d.mov', { status: 'failed', after: 0, newPath: null, reason: 'verify: audio track missing' }),
      compressResult('/e.mov', { status: 'skipped', after: 0, newPath: null, reason: 'read-only' }),
      compressResult('/f.mov', { status: 'notStarted', after: 0, newPath: null, reason: 'stopped' }),
      compressResult('/g.mov', { status: 'notStarted', after: 0, newPath: null }),
    ];
    const g = groupResults(results);
    expect(g.done.map((r) => r.path)).toEqual(['/a.mov', '/b.mov']);
    expect(g.saved).toBe(240 * MiB);
    expect([g.noGain, g.failed.length, g.skipped.length, g.notStarted]).toEqual([1, 1, 1, 2]);
    expect(resultTexts(t, g, 'Trash')).toEqual({
      title: 'Saved 240.0 MB',
      done: '2 files compressed and their originals moved to the Trash.',
      noGain: '1 were already compact and were left as they were.',
      failed: '1 could not be compressed and were left as they were:',
      skipped: '1 were skipped:',
      notStarted: '2 were not started.',
      space: 'The space comes back once you empty the Trash.',
    });
    const none = resultTexts(t, groupResults([results[5]]), 'Trash');
    expect(none).toEqual({
      title: 'Nothing was compressed',
      done: null,
      noGain: null,
      failed: null,
      skipped: null,
      notStarted: '1 were not started.',
      space: null,
    });
    const vi = makeTranslate('vi', 'linux');
    expect(resultTexts(vi, g, vi('trashNameLinux')).done).toBe('Đã nén 2 file và chuyển bản gốc vào Thùng rác.');
  });
});
