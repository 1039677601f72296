import { describe, expect, it } from 'vitest';
import { makeTranslate } from '../../lib/i18n';
import {
  categorySums,
  countedElsewhere,
  keptIn,
  pressSelectAll,
  selectAllState,
  selectionSum,
  selectionText,
  sizeOnce,
} from './selection';
import { cmdFinding, finding, GiB, manualFinding } from '../../testing/fixtures';
import { scanReport } from '../../testing/support';

const t = makeTranslate('en', 'linux');

describe('selection', () => {
  const trash2G = finding({ id: 'a', size: 2 * GiB });
  const cmd1G = cmdFinding({ id: 'b', size: GiB });
  const manual = manualFinding({ id: 'm' });
  const scan = scanReport({ findings: [trash2G, cmd1G, manual] });

  it('sums the selected findings still in the scan, "up to" with a command', () => {
    expect(selectionText(t, selectionSum(scan, new Set(['a', 'b'])))).toBe('2 selected · up to 3.0 GB');
    expect(selectionText(t, selectionSum(scan, new Set(['a', 'gone'])))).toBe('1 selected · 2.0 GB');
    expect(selectionText(t, selectionSum(scan, new Set(['gone'])))).toBe('Nothing selected');
    expect(selectionText(t, selectionSum(null, new Set(['a'])))).toBe('Nothing selected');
  });

  it.each<[string, string[], ReturnType<typeof selectAllState>]>([
    ['nothing picked', [], 'none'],
    ['one of two', ['a'], 'some'],
    ['both selectable ones', ['a', 'b'], 'all'],
  ])('select-all box with %s is %s', (_, ids, state) => {
    expect(selectAllState([trash2G, cmd1G, manual], new Set(ids))).toBe(state);
  });

  it('select-all is disabled with only manual findings and never picks them', () => {
    expect(selectAllState([manual], new Set())).toBe('disabled');
    expect([...pressSelectAll([manual], new Set())]).toEqual([]);
  });

  it('pressing select-all selects the shown selectable ones, then deselects them, keeping others', () => {
    const shown = [trash2G, cmd1G, manual];
    const once = pressSelectAll(shown, new Set(['elsewhere', 'a']));
    expect([...once].sort()).toEqual(['a', 'b', 'elsewhere']);
    expect([...pressSelectAll(shown, once)]).toEqual(['elsewhere']);
  });

  it('sums categories, largest first, with their risk sizes', () => {
    const sums = categorySums([
      finding({ id: '1', category: 'projects', size: 5, risk: 'review' }),
      finding({ id: '2', category: 'dev_caches', size: 3 }),
      finding({ id: '3', category: 'dev_caches', size: 4, risk: 'careful' }),
    ]);
    expect(sums.map((s) => [s.key, s.size, s.count])).toEqual([
      ['dev_caches', 7, 2],
      ['projects', 5, 1],
    ]);
    expect(sums[0].risks).toEqual({ safe: 3, review: 0, careful: 4, info: 0 });
  });
});

describe('each byte counted once', () => {
  it.each<[string, string[][], boolean[]]>([
    ['separate places', [['/h/a'], ['/h/b']], [false, false]],
    ['a file inside a folder, either order', [['/h/Downloads/old/big.iso'], ['/h/Downloads/old']], [true, false]],
    ['by components, not by text', [['/h/ab'], ['/h/a']], [false, false]],
    ['trailing and repeated slashes', [['/h//a/'], ['/h/a/x']], [false, true]],
    ['the same place twice: the first counts', [['/h/a'], ['/h/a/']], [false, true]],
    ['no place is never held', [[], ['/h']], [false, false]],
    ['several places, all held', [['/h/c/x', '/h/d/y'], ['/h/c'], ['/h/d']], [true, false, false]],
    ['several places, one outside', [['/h/c/x', '/h/e'], ['/h/c']], [false, false]],
    ['a folder holding its own entries is not held by itself', [['/h/c', '/h/c/x']], [false]],
    ['relative places', [['a/b'], ['a']], [true, false]],
  ])('%s', (_name, entries, expected) => {
    expect(countedElsewhere(entries)).toEqual(expected);
  });

  // An old download folder offered whole, and a large old file inside it.
  const folder = finding({ id: 'd', category: 'downloads', risk: 'review', size: 3 * GiB, path: '/home/ann/Downloads/old' });
  const inner = finding({ id: 'l', category: 'large_files', risk: 'careful', size: 2 * GiB, path: '/home/ann/Downloads/old/disk.iso' });
  const elsewhere = finding({ id: 'e', category: 'large_files', risk: 'careful', size: GiB, path: '/home/ann/Videos/film.mkv' });

  it('sums a selection of a folder and a file inside it as the folder', () => {
    const scan = scanReport({ findings: [folder, inner, elsewhere] });
    expect(selectionSum(scan, new Set(['d', 'l']))).toEqual({ n: 2, size: 3 * GiB, upTo: false });
    expect(selectionSum(scan, new Set(['l', 'e']))).toEqual({ n: 2, size: 3 * GiB, upTo: false });
    expect(sizeOnce([inner, folder, elsewhere])).toBe(4 * GiB);
  });

  it('sums a category once, in the risk of the outer finding', () => {
    const outer = finding({ id: 'o', category: 'app_caches', size: 5 * GiB, path: '/home/ann/.cache/tool' });
    const nested = finding({ id: 'n', category: 'app_caches', risk: 'review', size: GiB, path: '/home/ann/.cache/tool/models' });
    const sums = categorySums([nested, outer, inner]);
    expect(sums.map((c) => [c.key, c.size, c.count])).toEqual([
      ['app_caches', 5 * GiB, 2],
      ['large_files', 2 * GiB, 1],
    ]);
    expect(sums[0].risks).toEqual({ safe: 5 * GiB, review: 0, careful: 0, info: 0 });
  });

  it('keeps only the ids that the new scan holds', () => {
    const scan = scanReport({ findings: [folder, elsewhere] });
    expect([...keptIn(scan, new Set(['d', 'l', 'gone']))]).toEqual(['d']);
    const same = new Set(['d', 'e']);
    expect(keptIn(scan, same)).toBe(same);
    expect([...keptIn(null, same)]).toEqual([]);
  });
});
