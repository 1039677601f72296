// The state the page keeps across its views, and the shell's own work:
// start-up, settings, language, the error banner, the current view and
// starting a scan.
import { errorText, type Api } from '../lib/api';
import { installErrorReports, type EventParams, type Tracker } from '../lib/analytics';
import { effectiveLang, makeTranslate, systemLang, type Lang, type Translate } from '../lib/i18n';
import { loadSettings, mergeSettings, saveSettings, type Settings } from '../lib/settings';
import { applyDocument } from './theme';
import { LatestRequest } from '../lib/requests';
import { viewTitle, type View } from '../lib/view';
import type { AppInfo, ScanProgress, ScanReport } from '../lib/types';
import type { CleanSlice } from '../features/clean/clean';
import { resummarizeIfStale, type HealthSlice } from '../features/health/health';
import { keptIn } from '../features/overview/selection';
import type { TrashSlice } from '../features/trash/trash';
import { applyProgress as applyUninstallProgress, applySizes, initialUninstall, type UninstallSlice } from '../features/uninstall/uninstall';

export interface ScanProgressState {
  running: boolean;
  done: number;
  total: number;
  entries: Record<string, ScanProgress>;
}

// The shell's own state, and the parts that the features' work keeps here
// rather than in their views, so that they survive a change of view:
// cleaning, the Trash, the health check and the uninstall state.
export interface ShellState extends CleanSlice, TrashSlice, HealthSlice, UninstallSlice {
  info: AppInfo | null;
  settings: Settings;
  scan: ScanReport | null;
  progress: ScanProgressState;
  selection: ReadonlySet<string>;
  view: View;
  error: string | null;
  // How many errors the page has shown: a dialog shows those raised while
  // it is open, above its backdrop.
  errorCount: number;
  // The window loaded this page again after its renderer ended: said once,
  // until closed.
  reloadNotice: boolean;
}

export interface ShellEnv {
  storage: Storage | null;
  // The window the error listeners are installed on; none in some tests.
  window: Window | null;
  document: Document | null;
  // The webview's own language, used for "auto" until the core has answered.
  navigatorLanguage: string;
  // The window loaded this page again after its renderer ended (the mark of
  // lib/reload): work that the page before started may still be running.
  reloaded?: boolean;
}

// How long a page that follows a scan it did not start waits, after the
// scan's last scanner ended, for the stored scan to change: each pause, then
// the last one again up to the limit.
const FOLLOW_PAUSES_MS = [50, 100, 200, 400, 800, 1000];
const FOLLOW_LIMIT_MS = 60_000;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// One scan's report, whatever was cleaned from it since.
const sameScan = (a: ScanReport | null, b: ScanReport | null) =>
  a === b || (a !== null && b !== null && a.scannedAt === b.scannedAt && a.durationMs === b.durationMs);

export class Shell {
  private state: ShellState;
  private readonly subs = new Set<() => void>();
  private started = false;
  private autoscanned = false;
  // A reloaded page following a scan that the page before it started: the
  // stored scan when following began, and whether the user cancelled it.
  private followedFrom: Promise<ScanReport | null> | null = null;
  private followCancelled = false;
  private cleanups: Array<() => void> = [];
  // Numbers the summary requests: only the latest one's answer is kept.
  readonly summaryRequests = new LatestRequest();

  constructor(
    readonly api: Api,
    readonly tracker: Tracker,
    private readonly env: ShellEnv,
  ) {
    this.state = {
      info: null,
      settings: loadSettings(env.storage),
      scan: null,
      progress: { running: false, done: 0, total: 0, entries: {} },
      selection: new Set(),
      view: { name: 'overview' },
      error: null,
      errorCount: 0,
      reloadNotice: false,
      trashListing: null,
      healthReport: null,
      healthChecking: false,
      healthSummary: null,
      summaryLoading: false,
      quitTarget: null,
      quitNote: null,
      cleanProgress: null,
      uninstall: initialUninstall,
      cleanPlan: null,
      cleaning: false,
      cleanItems: [],
      cleanResult: null,
      trashLoading: false,
      trashConfirm: null,
      trashOp: null,
      trashResult: null,
    };
  }

  get(): ShellState {
    return this.state;
  }

  subscribe(fn: () => void): () => void {
    this.subs.add(fn);
    return () => this.subs.delete(fn);
  }

  update(patch: Partial<ShellState>): void {
    this.state = { ...this.state, ...patch };
    // Whatever brings a new scan (a scan, a clean, a Trash operation or an
    // uninstall), the selection keeps only ids that the scan still holds:
    // a finding that left the list must not stay counted as selected. A
    // category view whose last finding left shows the overview instead of
    // an empty category that the sidebar no longer lists.
    let emptied = false;
    if (patch.scan) {
      this.state.selection = keptIn(this.state.scan, this.state.selection);
      const view = this.state.view;
      if (view.name === 'category' && !patch.scan.findings.some((f) => f.category === view.key)) {
        this.state.view = { name: 'overview' };
        emptied = true;
      }
    }
    const languageMayChange = 'settings' in patch || 'info' in patch;
    if (languageMayChange) this.applyDocument();
    for (const fn of [...this.subs]) fn();
    if (emptied) this.trackView(this.state.view);
    // A summary follows the language and the AI permission it is shown with.
    if (languageMayChange) resummarizeIfStale(this);
  }

  get os(): string {
    return this.state.info?.os ?? 'macos';
  }

  systemLocale(): string {
    return this.state.info?.locale ?? this.env.navigatorLanguage;
  }

  get lang(): Lang {
    return effectiveLang(this.state.settings.lang, this.systemLocale());
  }

  // The language "auto" would give, for the Settings choice "System (…)".
  get systemLang(): Lang {
    return systemLang(this.systemLocale());
  }

  get t(): Translate {
    return makeTranslate(this.lang, this.os);
  }

  track(name: string, params?: EventParams): void {
    this.tracker.track(name, params);
  }

  private applyDocument(): void {
    if (this.env.document) applyDocument(this.env.document, this.state.settings.theme, this.lang, this.os);
  }

  // Page start-up, once per page.
  async start(): Promise<void> {
    if (this.started) return;
    this.started = true;
    saveSettings(this.env.storage, this.state.settings);
    this.applyDocument();
    if (this.env.window) this.cleanups.push(installErrorReports(this.env.window, this.tracker));
    this.track('app_open');
    this.trackView(this.state.view);
    // The run's first page has started the scan that "--scan" asks for.
    if (this.env.reloaded) {
      this.autoscanned = true;
      this.update({ reloadNotice: true });
    }

    const info = this.api.appInfo().then(
      (answer) => {
        this.update({ info: answer });
        return answer;
      },
      (reason) => {
        this.showError(reason);
        return null;
      },
    );
    this.api.lastScan().then(
      (scan) => {
        // A scan that answered meanwhile is newer than the stored one.
        if (scan && !this.state.scan) this.update({ scan });
      },
      () => undefined,
    );
    await this.subscribeEvents();
    const answer = await info;
    if (answer?.autoscan && !this.autoscanned) {
      this.autoscanned = true;
      void this.startScan();
    }
  }

  private async subscribeEvents(): Promise<void> {
    const subs = await Promise.allSettled([
      this.api.onScanProgress((p) => this.applyScanProgress(p)),
      this.api.onCleanProgress((p) => this.update({ cleanProgress: p })),
      this.api.onUninstallProgress((p) => applyUninstallProgress(this, p)),
      this.api.onUninstallSize((p) => applySizes(this, p)),
    ]);
    for (const s of subs) if (s.status === 'fulfilled') this.cleanups.push(s.value);
  }

  // Ends the subscriptions and listeners; the page itself never calls it.
  stop(): void {
    for (const c of this.cleanups.splice(0)) c();
  }

  // Error banner: the latest error replaces an earlier one.
  showError(reason: unknown): void {
    this.update({ error: errorText(reason), errorCount: this.state.errorCount + 1 });
  }

  clearError(): void {
    if (this.state.error !== null) this.update({ error: null });
  }

  setView(view: View): void {
    if (viewTitle(view) === viewTitle(this.state.view)) return;
    this.update({ view });
    this.trackView(view);
  }

  private trackView(view: View): void {
    const title = viewTitle(view);
    this.track('page_view', { page_title: title, page_location: `app://clarn/${title}` });
    if (view.name === 'category') this.track('category_open', { category: view.key });
  }

  updateSettings(patch: Partial<Settings>): void {
    const before = this.state.settings;
    const settings = mergeSettings({ ...before, ...patch });
    saveSettings(this.env.storage, settings);
    this.update({ settings });
    if (settings.lang !== before.lang) this.track('language_change', { lang: settings.lang });
  }

  dismissReloadNotice(): void {
    if (this.state.reloadNotice) this.update({ reloadNotice: false });
  }

  applyScanProgress(p: ScanProgress): void {
    const prev = this.state.progress;
    // A reloaded page learns from the events (the window hands it the
    // latest one first) that the page before it left a scan running: it
    // shows that scan's progress, then its result.
    const follow = !prev.running && this.env.reloaded === true && p.done < p.total;
    if (follow) {
      this.followedFrom = this.api.lastScan().catch(() => null);
      this.followCancelled = false;
    }
    this.update({
      progress: {
        ...prev,
        running: prev.running || follow,
        total: p.total,
        done: Math.max(prev.done, p.done),
        entries: { ...prev.entries, [p.scanner]: p },
      },
    });
    const followed = this.followedFrom;
    if (followed && p.done >= p.total) {
      this.followedFrom = null;
      void this.collectFollowedScan(followed);
    }
  }

  // The followed scan's last scanner has ended: its report replaces the
  // stored one a moment later, unless it was cancelled.
  private async collectFollowedScan(followedFrom: Promise<ScanReport | null>): Promise<void> {
    const before = await followedFrom;
    let latest: ScanReport | null = null;
    try {
      for (let waited = 0, i = 0; waited <= FOLLOW_LIMIT_MS && !this.followCancelled; i++) {
        latest = await this.api.lastScan();
        if (latest && !sameScan(latest, before)) break;
        const pause = FOLLOW_PAUSES_MS[Math.min(i, FOLLOW_PAUSES_MS.length - 1)];
        await sleep(pause);
        waited += pause;
      }
    } catch {
      latest = null;
    }
    if (latest && !sameScan(latest, this.state.scan)) this.update({ scan: latest, selection: new Set() });
    this.update({ progress: { ...this.state.progress, running: false } });
  }

  async startScan(): Promise<void> {
    const { info, progress, settings } = this.state;
    if (!info || progress.running) return;
    this.update({
      error: null,
      progress: { running: true, done: 0, total: info.scanners.length, entries: {} },
    });
    this.track('scan_start');
    try {
      const scan = await this.api.scan({
        days: settings.days,
        minMb: settings.minMb,
        largeMb: settings.largeMb,
        roots: settings.roots ?? [],
        only: [],
      });
      this.update({ scan, selection: new Set() });
      this.track('scan_complete');
    } catch (reason) {
      if (errorText(reason) === 'cancelled') this.track('scan_cancel');
      else this.showError(reason);
    } finally {
      this.update({ progress: { ...this.state.progress, running: false } });
    }
  }

  cancelScan(): void {
    this.followCancelled = true;
    this.api.cancelScan().catch(() => undefined);
  }
}

// While one of these runs, nothing else that changes files may start.
export function busy(state: ShellState): boolean {
  return state.progress.running || state.cleaning || state.trashOp !== null || state.uninstall.running !== null;
}
