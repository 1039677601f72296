import { describe, expect, it } from 'vitest';
import { confirmClean, planClean } from './clean';
import { cmdFinding, finding, plan, planItem, report } from '../../testing/fixtures';
import { appInfo, deferred, FakeBackend, flush, makeShell, recordingTracker, scanReport } from '../../testing/support';
import type { CleanOutcome } from '../../lib/types';

function setup(backend: FakeBackend) {
  const tracker = recordingTracker();
  const { shell } = makeShell(backend, { tracker });
  shell.update({ info: appInfo() });
  return { shell, tracker };
}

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
