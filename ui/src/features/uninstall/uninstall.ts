// The uninstall state that the shell keeps across views, and its work: the
// listing, the sizes measured in the background, choosing apps and their
// items, the previews, the removal with its progress overlay, leftovers and
// the result. Also the small rules the view draws with.
import { deleteChosenFlow, type TrashHost, type TrashSlice } from '../trash/trash';
import { formatSize } from '../../lib/format';
import type { Host } from '../../lib/host';
import type { TextKey, Translate } from '../../lib/i18n';
import type {
  AppListing,
  AppPreview,
  AppSizes,
  InstalledApp,
  ItemReason,
  SkipReason,
  UninstallItem,
  UninstallOutcome,
  UninstallProgress,
  UninstallReport,
} from '../../lib/types';

export type UninstallWork = 'apps' | 'leftovers';

export interface UninstallState {
  listing: AppListing | null;
  loading: boolean;
  // Counts the listings, so that a preview asked for an earlier listing is
  // dropped when it answers.
  generation: number;
  measuring: boolean;
  // The chosen apps' ids, in the order they were chosen.
  chosen: readonly string[];
  previews: Readonly<Record<string, AppPreview>>;
  previewing: ReadonlySet<string>;
  // Item choices that differ from the preview's own `checked`.
  itemChoices: Readonly<Record<string, boolean>>;
  confirming: UninstallWork | null;
  running: UninstallWork | null;
  progress: UninstallProgress | null;
  stopAsked: boolean;
  // What the last removal left behind, offered on its own.
  leftovers: AppPreview[];
  result: { work: UninstallWork; report: UninstallReport; asked: number } | null;
}

export const initialUninstall: UninstallState = {
  listing: null,
  loading: false,
  generation: 0,
  measuring: false,
  chosen: [],
  previews: {},
  previewing: new Set(),
  itemChoices: {},
  confirming: null,
  running: null,
  progress: null,
  stopAsked: false,
  leftovers: [],
  result: null,
};

// The shell keeps the uninstall state across views. Its work also brings a
// new scan and disk figures, and hands what it moved to the Trash's flows.
export interface UninstallSlice {
  uninstall: UninstallState;
}

export type UninstallHost = Host<UninstallSlice & TrashSlice> & TrashHost;

function patch(shell: UninstallHost, p: Partial<UninstallState>): void {
  shell.update({ uninstall: { ...shell.get().uninstall, ...p } });
}

function u(shell: UninstallHost): UninstallState {
  return shell.get().uninstall;
}

// Lists the installed apps and forgets earlier choices and previews.
export async function listApps(shell: UninstallHost): Promise<void> {
  if (u(shell).loading) return;
  patch(shell, { loading: true });
  try {
    const listing = await shell.api.uninstallList();
    patch(shell, {
      listing,
      generation: u(shell).generation + 1,
      chosen: [],
      previews: {},
      previewing: new Set(),
      itemChoices: {},
      leftovers: [],
    });
    if (listing.supported && listing.apps.length > 0) void measureSizes(shell);
  } catch (reason) {
    shell.showError(reason);
  } finally {
    patch(shell, { loading: false });
  }
}

// Entering the view lists when no listing is kept and none runs.
export function listIfNeeded(shell: UninstallHost): void {
  const s = u(shell);
  if (!s.listing && !s.loading) void listApps(shell);
}

async function measureSizes(shell: UninstallHost): Promise<void> {
  patch(shell, { measuring: true });
  try {
    for (const sizes of await shell.api.uninstallSizes()) applySizes(shell, sizes);
  } catch (reason) {
    shell.showError(reason);
  } finally {
    patch(shell, { measuring: false });
  }
}

// One app's sizes, from the "uninstall-size" event or the sizes' answer.
export function applySizes(shell: UninstallHost, sizes: AppSizes): void {
  const listing = u(shell).listing;
  if (!listing || !listing.apps.some((a) => a.id === sizes.id)) return;
  const apps = listing.apps.map((a) =>
    a.id === sizes.id ? { ...a, appSize: sizes.appSize, dataSize: sizes.dataSize } : a,
  );
  patch(shell, { listing: { ...listing, apps } });
}

export function toggleApp(shell: UninstallHost, id: string): void {
  const s = u(shell);
  if (s.running) return;
  if (s.chosen.includes(id)) {
    patch(shell, { chosen: s.chosen.filter((c) => c !== id) });
    return;
  }
  patch(shell, { chosen: [...s.chosen, id] });
  if (!s.previews[id] && !s.previewing.has(id)) void previewApps(shell, [id]);
}

async function previewApps(shell: UninstallHost, ids: string[]): Promise<void> {
  const generation = u(shell).generation;
  patch(shell, { previewing: new Set([...u(shell).previewing, ...ids]) });
  try {
    const previews = await shell.api.uninstallPreview(ids);
    shell.track('uninstall_preview');
    if (u(shell).generation !== generation) return;
    const kept = { ...u(shell).previews };
    for (const p of previews) kept[p.appId] = p;
    patch(shell, { previews: kept });
  } catch (reason) {
    shell.showError(reason);
    // An app whose preview failed cannot be removed: it is no longer chosen.
    if (u(shell).generation === generation) patch(shell, { chosen: u(shell).chosen.filter((c) => !ids.includes(c)) });
  } finally {
    const previewing = new Set(u(shell).previewing);
    for (const id of ids) previewing.delete(id);
    patch(shell, { previewing });
  }
}

// The app itself always goes; every other item follows the user's choice,
// else the preview's.
export function itemChecked(s: Pick<UninstallState, 'itemChoices'>, item: UninstallItem): boolean {
  if (item.app) return true;
  return s.itemChoices[item.id] ?? item.checked;
}

export function toggleItem(shell: UninstallHost, item: UninstallItem): void {
  const s = u(shell);
  if (item.app || s.running) return;
  patch(shell, { itemChoices: { ...s.itemChoices, [item.id]: !itemChecked(s, item) } });
}

export interface ChosenApp {
  app: InstalledApp;
  preview: AppPreview | null;
}

// The chosen apps in the listing's order, with their previews.
export function chosenApps(s: UninstallState): ChosenApp[] {
  const apps = s.listing?.apps ?? [];
  return apps.filter((a) => s.chosen.includes(a.id)).map((app) => ({ app, preview: s.previews[app.id] ?? null }));
}

export interface UninstallPlan {
  appIds: string[];
  itemIds: string[];
  size: number;
  running: InstalledApp[];
  admin: boolean;
  // Every chosen app has its preview: the removal can start.
  ready: boolean;
}

export function uninstallPlan(s: UninstallState): UninstallPlan {
  const plan: UninstallPlan = { appIds: [], itemIds: [], size: 0, running: [], admin: false, ready: true };
  for (const { app, preview } of chosenApps(s)) {
    plan.appIds.push(app.id);
    if (app.running) plan.running.push(app);
    if (!preview) {
      plan.ready = false;
      continue;
    }
    for (const item of preview.items) {
      if (!itemChecked(s, item)) continue;
      if (!item.app) plan.itemIds.push(item.id);
      plan.size += item.size;
      if (item.admin) plan.admin = true;
    }
  }
  if (plan.appIds.length === 0) plan.ready = false;
  return plan;
}

export function openConfirm(shell: UninstallHost, work: UninstallWork): void {
  const s = u(shell);
  if (s.running || s.loading) return;
  if (work === 'apps' && !uninstallPlan(s).ready) return;
  if (work === 'leftovers' && leftoverIds(s).length === 0) return;
  patch(shell, { confirming: work });
}

export function closeConfirm(shell: UninstallHost): void {
  patch(shell, { confirming: null });
}

// The leftover items that are checked.
export function leftoverIds(s: UninstallState): string[] {
  return s.leftovers.flatMap((p) => p.items.filter((i) => itemChecked(s, i)).map((i) => i.id));
}

export function leftoverSize(s: UninstallState): number {
  return s.leftovers.flatMap((p) => p.items).filter((i) => itemChecked(s, i)).reduce((n, i) => n + i.size, 0);
}

// The outcome brings the listing, the scan and the disk figures after it.
function applyOutcome(shell: UninstallHost, outcome: UninstallOutcome): void {
  const { info } = shell.get();
  const p: Partial<TrashSlice> = {};
  if (outcome.scan) p.scan = outcome.scan;
  if (info) p.info = { ...info, disk: outcome.disk };
  shell.update(p);
}

async function runWork(shell: UninstallHost, work: UninstallWork, asked: string[], call: () => Promise<UninstallOutcome>) {
  patch(shell, { confirming: null, running: work, progress: null, stopAsked: false, result: null });
  try {
    const outcome = await call();
    applyOutcome(shell, outcome);
    shell.track('uninstall_done');
    const report = outcome.report;
    const result = { work, report, asked: asked.length };
    if (work === 'apps') {
      // The core forgets its previews after a removal: so does the page.
      patch(shell, {
        result,
        listing: outcome.listing,
        chosen: [],
        previews: {},
        itemChoices: {},
        leftovers: report.leftovers,
      });
    } else {
      // Leftovers that failed or were refused stay on offer.
      const notMoved = new Set([...report.failures.map((f) => f.id), ...report.skippedItems.map((i) => i.id)]);
      const gone = new Set(asked.filter((id) => !notMoved.has(id)));
      patch(shell, { result, leftovers: withoutItems(u(shell).leftovers, gone) });
    }
  } catch (reason) {
    shell.showError(reason);
  } finally {
    patch(shell, { running: null, progress: null, stopAsked: false });
  }
}

function withoutItems(previews: AppPreview[], gone: ReadonlySet<string>): AppPreview[] {
  return previews
    .map((p) => ({ ...p, items: p.items.filter((i) => !gone.has(i.id)) }))
    .filter((p) => p.items.length > 0);
}

export async function confirmUninstall(shell: UninstallHost): Promise<void> {
  const s = u(shell);
  if (s.running) return;
  if (s.confirming === 'leftovers') {
    const ids = leftoverIds(s);
    await runWork(shell, 'leftovers', ids, () => shell.api.uninstallLeftovers(ids));
    return;
  }
  const plan = uninstallPlan(s);
  if (!plan.ready) return;
  await runWork(shell, 'apps', plan.appIds, () => shell.api.uninstall(plan.appIds, plan.itemIds));
}

export function applyProgress(shell: UninstallHost, p: UninstallProgress): void {
  if (u(shell).running) patch(shell, { progress: p });
}

// Ends the wait for an app that was asked to quit.
export async function stopWaiting(shell: UninstallHost): Promise<void> {
  if (u(shell).stopAsked) return;
  patch(shell, { stopAsked: true });
  try {
    await shell.api.uninstallStopWaiting();
  } catch (reason) {
    shell.showError(reason);
  }
}

export function closeResult(shell: UninstallHost): void {
  patch(shell, { result: null });
}

// "Delete these from the Trash…": the moved items, found again in the Trash.
export async function deleteMoved(shell: UninstallHost): Promise<void> {
  const result = u(shell).result;
  if (!result) return;
  closeResult(shell);
  await deleteChosenFlow(shell, result.report.trashIds, result.report.trashHasContainers);
}

// Texts.

export const REASON_KEYS: Record<ItemReason, TextKey> = {
  app: 'reasonApp',
  bundleId: 'reasonBundleId',
  helper: 'reasonHelper',
  group: 'reasonGroup',
  declaredGroup: 'reasonDeclaredGroup',
  container: 'reasonContainer',
  launchJob: 'reasonLaunchJob',
  name: 'reasonName',
  installFolder: 'reasonInstallFolder',
};

export const SKIP_KEYS: Record<SkipReason, TextKey> = {
  stillRunning: 'skipStillRunning',
  quitNotAllowed: 'skipQuitNotAllowed',
  quitFailed: 'skipQuitFailed',
  appNotMoved: 'skipAppNotMoved',
  notListed: 'skipNotListed',
  stillInstalled: 'skipStillInstalled',
  notStarted: 'skipNotStarted',
  symlinked: 'skipSymlinked',
};

export function reasonText(t: Translate, reason: ItemReason): string {
  const key = REASON_KEYS[reason];
  return key ? t(key) : reason;
}

export function skipText(t: Translate, reason: SkipReason): string {
  const key = SKIP_KEYS[reason];
  return key ? t(key) : reason;
}

export function confirmTitle(t: Translate, apps: readonly InstalledApp[]): string {
  return apps.length === 1 ? t('confirmUninstallOne', { app: apps[0].name }) : t('confirmUninstallTitle', { n: apps.length });
}

export function resultTitle(t: Translate, result: NonNullable<UninstallState['result']>): string {
  const { report, work, asked } = result;
  if (work === 'leftovers') {
    const left = report.failures.length + report.skippedItems.length;
    return t('leftoversDone', { n: Math.max(0, asked - left) });
  }
  if (report.removed.length === 1) return t('resultUninstalledOne', { app: report.removed[0].name });
  if (report.removed.length > 1) return t('resultUninstalled', { n: report.removed.length });
  return t('resultUninstalledNone');
}

export function freedText(t: Translate, report: UninstallReport): string | null {
  return report.freed > 0 ? t('resultUninstallSub', { size: formatSize(report.freed) }) : null;
}

export type AppSort = 'size' | 'lastUsed' | 'name';

export function appTotal(a: InstalledApp): number {
  return (a.appSize ?? 0) + (a.dataSize ?? 0);
}

// The apps shown: those whose name, identifier or publisher holds the
// search text, in the chosen order. Apps never used come first by last use:
// they are the likeliest to go.
export function shownApps(apps: readonly InstalledApp[], search: string, sort: AppSort): InstalledApp[] {
  const q = search.trim().toLowerCase();
  const hit = (a: InstalledApp) =>
    q === '' || [a.name, a.bundleId, a.publisher].some((f) => (f ?? '').toLowerCase().includes(q));
  const byName = (a: InstalledApp, b: InstalledApp) => a.name.localeCompare(b.name);
  const order: Record<AppSort, (a: InstalledApp, b: InstalledApp) => number> = {
    size: (a, b) => appTotal(b) - appTotal(a) || byName(a, b),
    lastUsed: (a, b) => (a.lastUsed ?? -Infinity) - (b.lastUsed ?? -Infinity) || byName(a, b),
    name: byName,
  };
  return apps.filter(hit).sort(order[sort]);
}
