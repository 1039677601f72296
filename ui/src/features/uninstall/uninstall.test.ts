import { describe, expect, it } from 'vitest';
import { makeTranslate } from '../../lib/i18n';
import { GiB, MiB } from '../../testing/fixtures';
import type { InstalledApp, SkipReason, UninstallItem, UninstallReport } from '../../lib/types';
import {
  initialUninstall,
  itemChecked,
  resultTitle,
  shownApps,
  skipText,
  SKIP_KEYS,
  uninstallPlan,
  type UninstallState,
} from './uninstall';

const t = makeTranslate('en', 'linux');

function app(id: string, over: Partial<InstalledApp> = {}): InstalledApp {
  return {
    id,
    name: id,
    bundleId: null,
    version: null,
    path: `/opt/${id}`,
    lastUsed: null,
    running: false,
    forAllUsers: false,
    publisher: null,
    appSize: null,
    dataSize: null,
    linkTarget: null,
    ...over,
  };
}

function item(id: string, over: Partial<UninstallItem> = {}): UninstallItem {
  return {
    id,
    path: `/home/ann/.config/${id}`,
    place: '.config',
    reason: 'name',
    size: MiB,
    checked: true,
    sharedWith: [],
    system: false,
    admin: false,
    background: false,
    app: false,
    ...over,
  };
}

function report(over: Partial<UninstallReport> = {}): UninstallReport {
  return {
    removed: [],
    freed: 0,
    failures: [],
    skippedItems: [],
    skippedApps: [],
    trashIds: [],
    background: false,
    trashHasContainers: false,
    leftovers: [],
    ...over,
  };
}

describe('the removal plan', () => {
  const slack = app('slack', { running: true });
  const zoom = app('zoom');
  const state = (over: Partial<UninstallState>): UninstallState => ({
    ...initialUninstall,
    listing: { supported: true, fullAccess: true, apps: [slack, zoom] },
    ...over,
  });

  it('takes the chosen apps in listing order, their checked items, and the app itself always', () => {
    const s = state({
      chosen: ['zoom', 'slack'],
      previews: {
        slack: {
          appId: 'slack',
          command: null,
          items: [
            item('s0', { app: true, reason: 'app', size: GiB }),
            item('s1'),
            item('s2', { checked: false, size: 5 * MiB }),
            item('s3', { admin: true, system: true }),
          ],
        },
        zoom: { appId: 'zoom', command: null, items: [item('z0', { app: true, reason: 'app', size: 2 * GiB })] },
      },
      // The user keeps s1 and adds s2; a choice for the app item is ignored.
      itemChoices: { s1: false, s2: true, s0: false },
    });
    expect(itemChecked(s, s.previews.slack.items[0])).toBe(true);
    expect(uninstallPlan(s)).toEqual({
      appIds: ['slack', 'zoom'],
      itemIds: ['s2', 's3'],
      size: GiB + 5 * MiB + MiB + 2 * GiB,
      running: [slack],
      admin: true,
      ready: true,
    });
  });

  it('is not ready while a chosen app has no preview, nor with nothing chosen', () => {
    expect(uninstallPlan(state({ chosen: ['zoom'] })).ready).toBe(false);
    expect(uninstallPlan(state({ chosen: [] })).ready).toBe(false);
  });
});

describe('the app list', () => {
  const apps = [
    app('b', { name: 'Beta', appSize: GiB, dataSize: GiB, lastUsed: 100, publisher: 'Acme' }),
    app('a', { name: 'alpha', appSize: 3 * GiB, dataSize: null, lastUsed: null, bundleId: 'org.example.Alpha' }),
    app('c', { name: 'Gamma', appSize: null, dataSize: null, lastUsed: 50 }),
  ];
  it.each([
    ['size', '', ['a', 'b', 'c']],
    ['lastUsed', '', ['a', 'c', 'b']],
    ['name', '', ['a', 'b', 'c']],
    ['name', 'ACME', ['b']],
    ['name', 'example', ['a']],
    ['name', '  gam ', ['c']],
    ['size', 'nothing', []],
  ] as const)('sorted by %s and searched for %j: %j', (sort, search, ids) => {
    expect(shownApps(apps, search, sort).map((a) => a.id)).toEqual(ids);
  });
});

describe('texts', () => {
  it.each([
    [[], 'Nothing was uninstalled'],
    [['Zoom'], 'Uninstalled Zoom'],
    [['Zoom', 'Slack'], 'Uninstalled 2 apps'],
  ])('titles a removal of %j', (names, title) => {
    const removed = names.map((name) => ({ id: name, name, freed: 0, items: 1, left: 0 }));
    expect(resultTitle(t, { work: 'apps', report: report({ removed }), asked: 2 })).toBe(title);
  });

  it('counts the leftovers that moved', () => {
    const failures = [{ id: 'x', title: 'x', path: null, error: 'denied', kind: null }];
    expect(resultTitle(t, { work: 'leftovers', report: report({ failures }), asked: 3 })).toBe('Removed 2 leftovers');
  });

  it('has a text for every reason an app was left in place', () => {
    const reasons = Object.keys(SKIP_KEYS) as SkipReason[];
    expect(reasons).toHaveLength(8);
    const texts = reasons.map((r) => skipText(t, r));
    expect(new Set(texts).size).toBe(8);
    expect(skipText(t, 'notListed')).toBe('No longer in the list; refresh and try again.');
  });
});
