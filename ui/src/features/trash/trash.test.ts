import { describe, expect, it } from 'vitest';
import { confirmTrash, deleteChosenFlow, emptyTrashFlow, restoreTrash } from './trash';
import { entry, listing } from '../../testing/fixtures';
import { appInfo, deferred, FakeBackend, flush, makeShell, recordingTracker, scanReport } from '../../testing/support';
import type { TrashListing, TrashOutcome } from '../../lib/types';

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
      expect(s.trashConfirm).toEqual({ mode: 'empty', items: answer.items, note: 'trashConfirmEmptyNote' });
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
    const run = restoreTrash(shell, [entry('a')]);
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
        throw 'list the Trash first';
      }),
    );
    shell.update({ trashConfirm: { mode: 'empty', items: [], note: null } });
    await confirmTrash(shell);
    expect(shell.get()).toMatchObject({ error: 'list the Trash first', trashOp: null, trashResult: null, trashConfirm: null });
  });
});
