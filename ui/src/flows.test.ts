import { describe, expect, it } from 'vitest';
import { confirmClean, confirmTrash, deleteChosenFlow, emptyTrashFlow, planClean, restoreTrash } from './flows';
import { cmdFinding, entry, finding, listing, plan, planItem, report } from './testing/fixtures';
import { appInfo, deferred, FakeBackend, flush, makeShell, recordingTracker, scanReport } from './testing/support';
import type { CleanOutcome, TrashListing, TrashOutcome } from './types';

function setup(backend: FakeBackend) {
  const tracker = recordingTracker();
  const { shell } = makeShell(backend, { tracker });
  shell.update({ info: appInfo() });
  return { shell, tracker };
}

describe('empty-Trash flow', () => {
  it.each<[string, TrashListing, 'trash' | 'confirm']>([
    ['an empty Trash shows the Trash view', listing([]), 'trash'],
    ['an unreadable Trash shows the Trash view', listing([entry('a')], { access: 'denied' }), 'trash'],
    ['items open the confirmation with all of them', listing([entry('a'), entry('b')]), 'confirm'],
    ['a Finder-only Trash can still be emptied', listing([entry('a')], { access: 'finder', canDeleteItems: false }), 'confirm'],
  ])('%s', async (_, answer, outcome) => {
    const { shell } = setup(new FakeBackend().on('trash_list', () => answer));
    await emptyTrashFlow(shell);
    const s = shell.get();
    expect(s.trashListing).toEqual(answer);
    if (outcome === 'trash') {
      expect(s.view).toEqual({ name: 'trash' });
      expect(s.trashConfirm).toBeNull();
    } else {
      expect(s.view).toEqual({ name: 'overview' });
      expect(s.trashConfirm).toEqual({ mode: 'empty', items: answer.items, note: null });
    }
  });

  it('stops when listing fails, showing the text', async () => {
    const { shell } = setup(
      new FakeBackend().on('trash_list', () => {
        throw 'permission denied';
      }),
    );
    await emptyTrashFlow(shell);
    expect(shell.get()).toMatchObject({ error: 'permission denied', trashConfirm: null, view: { name: 'overview' }, trashLoading: false });
  });
});

describe('delete-chosen-items flow', () => {
  const items = [entry('a'), entry('b'), entry('c')];
  it.each<[string, string[], Partial<TrashListing>, boolean, string[] | null]>([
    ['opens with the listed ones of the given ids and the note', ['a', 'c', 'gone'], {}, true, ['a', 'c']],
    ['shows the view when none is listed any more', ['gone'], {}, false, null],
    ['shows the view when single items cannot be deleted', ['a'], { canDeleteItems: false }, false, null],
  ])('%s', async (_, ids, over, note, expected) => {
    const { shell } = setup(new FakeBackend().on('trash_list', () => listing(items, over)));
    await deleteChosenFlow(shell, ids, note);
    const c = shell.get().trashConfirm;
    if (expected === null) {
      expect(c).toBeNull();
      expect(shell.get().view).toEqual({ name: 'trash' });
    } else {
      expect(c?.mode).toBe('delete');
      expect(c?.items.map((i) => i.id)).toEqual(expected);
      expect(c?.note).toBe('trashContainersNote');
    }
  });
});

describe('Trash operations', () => {
  const outcome = (over: Partial<TrashOutcome> = {}): TrashOutcome => ({
    report: { done: 1, freed: 100, failures: [] },
    listing: listing([entry('b')]),
    scan: null,
    disk: { total: 1000, free: 900, used: 100 },
    ...over,
  });

  it('deleting applies the outcome: listing, disk, scan when sent; then the result', async () => {
    const newScan = scanReport({ durationMs: 99 });
    const b = new FakeBackend().on('trash_delete', () => outcome({ scan: newScan }));
    const { shell, tracker } = setup(b);
    const old = scanReport();
    shell.update({ scan: old, trashConfirm: { mode: 'delete', items: [entry('a')], note: null } });
    await confirmTrash(shell);
    expect(b.calls.find((c) => c.cmd === 'trash_delete')?.args).toEqual({ ids: ['a'] });
    const s = shell.get();
    expect(s.trashListing?.items.map((i) => i.id)).toEqual(['b']);
    expect(s.info?.disk).toEqual({ total: 1000, free: 900, used: 100 });
    expect(s.scan).toBe(newScan);
    expect(s.trashResult?.mode).toBe('delete');
    expect(s.trashOp).toBeNull();
    expect(tracker.events.map((e) => e.name)).toContain('trash_delete');
  });

  it('a null scan in the outcome keeps the current one', async () => {
    const { shell } = setup(new FakeBackend().on('trash_empty', () => outcome()));
    const old = scanReport();
    shell.update({ scan: old, trashConfirm: { mode: 'empty', items: [], note: null } });
    await confirmTrash(shell);
    expect(shell.get().scan).toBe(old);
  });

  it('shows the overlay while putting back, without any confirmation', async () => {
    const d = deferred<TrashOutcome>();
    const b = new FakeBackend().on('trash_restore', () => d.promise);
    const { shell } = setup(b);
    const run = restoreTrash(shell, ['a']);
    await flush();
    expect(shell.get().trashOp).toBe('restore');
    expect(shell.get().trashConfirm).toBeNull();
    d.resolve(outcome({ listing: listing([]) }));
    await run;
    expect(shell.get()).toMatchObject({ trashOp: null, trashResult: { mode: 'restore' } });
  });

  it('a rejected operation goes to the banner and closes the overlay', async () => {
    const { shell } = setup(
      new FakeBackend().on('trash_empty', () => {
        throw 'busy';
      }),
    );
    shell.update({ trashConfirm: { mode: 'empty', items: [], note: null } });
    await confirmTrash(shell);
    expect(shell.get()).toMatchObject({ error: 'busy', trashOp: null, trashResult: null, trashConfirm: null });
  });
});

describe('cleaning', () => {
  const a = finding({ id: 'a' });
  const c = cmdFinding({ id: 'c' });

  it('plans the selection, confirms the plan items, and applies the outcome', async () => {
    const newScan = scanReport({ findings: [c] });
    const cleaned = deferred<CleanOutcome>();
    const b = new FakeBackend()
      .on('plan_clean', () => plan({ items: [planItem(a)], total: a.size, trashTotal: a.size, trashCount: 1 }))
      .on('clean', () => cleaned.promise);
    const { shell, tracker } = setup(b);
    shell.update({ scan: scanReport({ findings: [a, c] }), selection: new Set(['a', 'c']) });
    await planClean(shell);
    expect(b.calls.find((x) => x.cmd === 'plan_clean')?.args).toEqual({ ids: ['a', 'c'] });
    expect(shell.get().cleanPlan?.items).toHaveLength(1);

    const run = confirmClean(shell);
    await flush();
    expect(shell.get()).toMatchObject({ cleanPlan: null, cleaning: true, cleanProgress: { done: 0, total: 1 } });
    expect(b.calls.find((x) => x.cmd === 'clean')?.args).toEqual({ ids: ['a'] });
    cleaned.resolve({ report: report({ freed: a.size, cleanedIds: ['a'], usedTrash: true }), scan: newScan });
    await run;
    const s = shell.get();
    expect(s.cleaning).toBe(false);
    expect(s.cleanResult?.freed).toBe(a.size);
    expect([...s.selection]).toEqual(['c']);
    expect(s.scan).toBe(newScan);
    expect(tracker.events.map((e) => e.name)).toEqual(expect.arrayContaining(['clean_review', 'clean_confirm', 'clean_done']));
  });

  // The category on show loses its last finding to the clean: the page
  // shows the overview, as after a scan without it; a category that keeps
  // findings, or another view, stays.
  it.each<[string, { name: 'category'; key: string } | { name: 'trash' }, string[], string]>([
    ['a category the clean emptied', { name: 'category', key: 'dev_caches' }, ['c'], 'overview'],
    ['a category that keeps a finding', { name: 'category', key: 'dev_caches' }, ['a', 'c'], 'category/dev_caches'],
    ['another view', { name: 'trash' }, ['c'], 'trash'],
  ])('after a clean, %s', async (_, view, left, shown) => {
    const downloads = cmdFinding({ id: 'c', category: 'downloads' });
    const kept = finding({ id: 'a2', category: 'dev_caches' });
    const findings = [downloads, ...(left.includes('a') ? [kept] : [])];
    const b = new FakeBackend().on('clean', () => ({
      report: report({ freed: a.size, cleanedIds: ['a'], usedTrash: true }),
      scan: scanReport({ findings }),
    }));
    const { shell, tracker } = setup(b);
    shell.update({ scan: scanReport({ findings: [a, downloads] }) });
    shell.setView(view);
    shell.update({ cleanPlan: plan({ items: [planItem(a)] }) });
    tracker.events.length = 0;
    await confirmClean(shell);
    const now = shell.get().view;
    expect(now.name === 'category' ? `category/${now.key}` : now.name).toBe(shown);
    expect(shell.get().cleanResult).not.toBeNull();
    const views = tracker.events.filter((e) => e.name === 'page_view').map((e) => (e.params as { page_title: string }).page_title);
    expect(views).toEqual(shown === 'overview' ? ['overview'] : []);
  });

  it('does nothing with an empty selection and shows a rejection', async () => {
    const b = new FakeBackend().on('plan_clean', () => {
      throw 'a scan is running';
    });
    const { shell } = setup(b);
    await planClean(shell);
    expect(b.count('plan_clean')).toBe(0);
    shell.update({ selection: new Set(['a']) });
    await planClean(shell);
    expect(shell.get()).toMatchObject({ error: 'a scan is running', cleanPlan: null });
  });

  it('a rejected clean closes the overlay and opens no result', async () => {
    const b = new FakeBackend().on('clean', () => {
      throw 'disk gone';
    });
    const { shell } = setup(b);
    shell.update({ cleanPlan: plan({ items: [planItem(a)] }), selection: new Set(['a']) });
    await confirmClean(shell);
    expect(shell.get()).toMatchObject({ error: 'disk gone', cleaning: false, cleanResult: null });
    expect([...shell.get().selection]).toEqual(['a']);
  });
});
