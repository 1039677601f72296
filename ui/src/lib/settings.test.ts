import { describe, expect, it } from 'vitest';
import { commitNumber, DEFAULT_SETTINGS, loadSettings, mergeSettings, rootsWith, saveSettings, SETTINGS_KEY, shownRoots } from './settings';
import { memoryStorage } from '../testing/support';

describe('stored settings', () => {
  it('lay a record holding only lang over the defaults', () => {
    expect(loadSettings(memoryStorage({ [SETTINGS_KEY]: '{"lang":"vi"}' }))).toEqual({ ...DEFAULT_SETTINGS, lang: 'vi' });
  });

  it.each([
    ['no entry', memoryStorage()],
    ['unreadable JSON', memoryStorage({ [SETTINGS_KEY]: '{lang:' })],
    ['JSON that is no object', memoryStorage({ [SETTINGS_KEY]: '[1,2]' })],
    ['no storage', null],
  ])('give the defaults with %s', (_name, storage) => {
    expect(loadSettings(storage)).toEqual(DEFAULT_SETTINGS);
  });

  it('give the defaults when reading throws', () => {
    const storage = memoryStorage();
    storage.getItem = () => {
      throw new Error('SecurityError');
    };
    expect(loadSettings(storage)).toEqual(DEFAULT_SETTINGS);
  });

  it.each([
    [{ days: 0 }, { days: 1 }],
    [{ days: 99999 }, { days: 3650 }],
    [{ days: 2.6 }, { days: 3 }],
    [{ minMb: -5 }, { minMb: 1 }],
    [{ minMb: 1e9 }, { minMb: 100000 }],
    [{ largeMb: 1 }, { largeMb: 10 }],
    [{ largeMb: 2e6 }, { largeMb: 1000000 }],
    [{ days: '30' }, { days: 90 }],
    [{ days: null }, { days: 90 }],
    [{ lang: 'fr' }, { lang: 'auto' }],
    [{ theme: 'sepia' }, { theme: 'system' }],
    [{ aiSummary: 'on' }, { aiSummary: 'auto' }],
    [{ roots: [] }, { roots: [] }],
    [{ roots: ['~/a', 3, '/b'] }, { roots: ['~/a', '/b'] }],
    [{ roots: '~/a' }, { roots: null }],
  ])('clamp or drop an odd value: %j', (stored, expected) => {
    expect(mergeSettings(stored)).toEqual({ ...DEFAULT_SETTINGS, ...expected });
  });

  it('are written whole, and a failing store is ignored', () => {
    const storage = memoryStorage();
    saveSettings(storage, { ...DEFAULT_SETTINGS, days: 30 });
    expect(JSON.parse(storage.data.get(SETTINGS_KEY)!)).toEqual({ ...DEFAULT_SETTINGS, days: 30 });
    storage.setItem = () => {
      throw new Error('QuotaExceededError');
    };
    expect(() => saveSettings(storage, DEFAULT_SETTINGS)).not.toThrow();
  });
});

describe('number fields', () => {
  it.each([
    ['days', '0', 45, 1],
    ['days', '99999', 45, 3650],
    ['days', '', 45, 45],
    ['days', '   ', 45, 45],
    ['days', '2.6', 45, 3],
    ['days', 'abc', 45, 90],
    ['days', ' 30 ', 45, 30],
    ['minMb', '0', 50, 1],
    ['minMb', 'x', 50, 100],
    ['largeMb', '5', 800, 10],
    ['largeMb', '2000000', 800, 1000000],
    ['largeMb', '-', 800, 500],
  ] as const)('%s: typing %j over %s commits %s', (field, text, current, expected) => {
    expect(commitNumber(field, text, current)).toBe(expected);
  });

  // A number input gives "" for letters; only its validity state tells
  // them from an emptied field.
  it.each([
    ['days', 45, 90],
    ['minMb', 50, 100],
    ['largeMb', 800, 500],
  ] as const)('%s: unreadable text over %s commits the default %s', (field, current, expected) => {
    expect(commitNumber(field, '', current, true)).toBe(expected);
    expect(commitNumber(field, '', current, false)).toBe(current);
  });
});

describe('project folders', () => {
  it.each([
    ['the defaults while none is stored', null, ['~/Projects'], ['~/Projects']],
    ['the stored list over the defaults', ['~/src'], ['~/Projects'], ['~/src']],
    ['an emptied list as empty', [], ['~/Projects'], []],
    ['nothing before the core answered', null, null, null],
  ] as const)('shows %s', (_, roots, defaults, shown) => {
    expect(shownRoots(roots === null ? null : [...roots], defaults === null ? null : [...defaults])).toEqual(shown);
  });

  it.each([
    ['adds to the defaults shown', ['~/Projects', '~/code'], '~/work', ['~/Projects', '~/code', '~/work']],
    ['adds to an empty list', [], '~/work', ['~/work']],
    ['keeps a folder listed already once', ['~/Projects', '~/work'], '~/work', ['~/Projects', '~/work']],
  ] as const)('%s', (_, shown, folder, stored) => {
    expect(rootsWith(shown, folder)).toEqual(stored);
  });
});
