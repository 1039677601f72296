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
import { addressFragment } from '../lib/reload';
import type { TextKey } from '../lib/i18n';
import type {
  AppInfo,
  CleanOutcome,
  CleanProgress,
  CompressProgress,
  CompressResult,
  HandedWork,
  Handover,
  ScanProgress,
  ScanReport,
  TrashOutcome,
  ForgottenNote,
  WorkKind,
  WorkNote,
  WorkNotice,
} from '../lib/types';
import { followClean, type CleanSlice } from '../features/clean/clean';
import { resummarizeIfStale, type HealthSlice } from '../features/health/health';
import { keptIn } from '../features/overview/selection';
import { followTrashOp, trashModeOf, type TrashSlice } from '../features/trash/trash';
import { forgottenNote, noteKey, openNotes, sameNotes } from '../features/compress/recovery';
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
  // The work running in the core, by kind, as the core told it.
  works: Partial<Record<WorkKind, WorkNotice>>;
  // A compression that the page before this one started, for the compress
  // view to follow once it is shown.
  compressHanded: CompressHanded | null;
  // What the recovery of compressions cut short tells, as the core last
  // said it, less what the user closed.
  recovery: WorkNote[];
}

export interface CompressHanded {
  followed: Promise<CompressResult[]>;
  progress: CompressProgress | null;
}

// What "busy" means, by the work that keeps the core busy.
const BUSY_TEXTS: Record<WorkKind, TextKey> = {
  scan: 'busyScan',
  clean: 'busyClean',
  trash: 'busyTrash',
  compress: 'busyCompress',
  uninstall: 'busyUninstall',
};

export interface ShellEnv {
  storage: Storage | null;
  // The window the error listeners are installed on; none in some tests.
  window: Window | null;
  document: Document | null;
  // The webview's own language, used for "auto" until the core has answered.
  navigatorLanguage: string;
  // The window loaded this page again after its renderer ended (the mark of
  // lib/reload): the core hands it the work the page before it missed.
  reloaded?: boolean;
  // The view the page's address names (the one a page loaded again was on).
  view?: View | null;
  // Writes the fragment of the page's address (lib/reload); none in tests
  // that do not look at it.
  writeAddress?: (fragment: string) => void;
}

export class Shell {
  private state: ShellState;
  private readonly subs = new Set<() => void>();
  private started = false;
  private autoscanned = false;
  private cleanups: Array<() => void> = [];
  // The fragment last written into the page's address.
  private address = '';
  // Numbers the summary requests: only the latest one's answer is kept.
  readonly summaryRequests = new LatestRequest();
  // The recovery notes the user closed: the same note is not shown again.
  private readonly recoveryClosed = new Set<string>();
  // The compress view's listing while the view is shown: a note is
  // forgotten through it, so that the view's listing stays the core's.
  private compressLister: ((forget: ForgottenNote) => Promise<void>) | null = null;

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
      view: env.view ?? { name: 'overview' },
      error: null,
      errorCount: 0,
      reloadNotice: false,
      works: {},
      compressHanded: null,
      recovery: [],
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
      cleanResultCall: null,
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
    if (emptied || 'view' in patch || 'settings' in patch) this.writeAddress();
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

  // The address names the view and the chosen language, where the window
  // finds them should the page's renderer end.
  private writeAddress(): void {
    const fragment = addressFragment(this.state.view, this.state.settings.lang);
    if (fragment === this.address) return;
    this.address = fragment;
    this.env.writeAddress?.(fragment);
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
    this.writeAddress();
    if (this.env.window) this.cleanups.push(installErrorReports(this.env.window, this.tracker));
    this.track('app_open');
    this.trackView(this.state.view);
    // The run's first page has started the scan that "--scan" asks for.
    if (this.env.reloaded) {
      this.autoscanned = true;
      this.update({ reloadNotice: true });
    }

    // Listened to before the first notes are asked for: a search beside the
    // window that ends meanwhile hands its notes here, never between.
    await this.api
      .onCompressRecovery((notes) => this.noteRecovery(notes))
      .then((u) => this.cleanups.push(u))
      .catch(() => undefined);
    const info = this.api.appInfo().then(
      (answer) => {
        this.update({ info: answer });
        this.noteRecovery(answer.recovery);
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
        // A page loaded again on a category view of a scan that is no more.
        const view = this.state.view;
        if (view.name === 'category' && !this.state.scan) this.setView({ name: 'overview' });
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
      this.api.onWork((n) => this.noteWork(n)),
      this.api.onHandover((h) => this.takeHandover(h)),
    ]);
    for (const s of subs) if (s.status === 'fulfilled') this.cleanups.push(s.value);
  }

  // Ends the subscriptions and listeners; the page itself never calls it.
  stop(): void {
    for (const c of this.cleanups.splice(0)) c();
  }

  // Error banner: the latest error replaces an earlier one. The core's
  // "busy" is said as what keeps it busy, in the page's language.
  showError(reason: unknown): void {
    const text = errorText(reason);
    this.update({ error: text === 'busy' ? this.busyText() : text, errorCount: this.state.errorCount + 1 });
  }

  busyText(): string {
    const running = (Object.keys(BUSY_TEXTS) as WorkKind[]).find((kind) => this.state.works[kind]);
    return this.t(running ? BUSY_TEXTS[running] : 'busyOther');
  }

  // What runs in the core, as it starts and ends.
  private noteWork(n: WorkNotice): void {
    const works = { ...this.state.works };
    if (n.running) works[n.kind] = n;
    else if (works[n.kind]?.call === n.call) delete works[n.kind];
    else return;
    this.update({ works });
  }

  // A page loaded again is handed the work the page before it left: what
  // still runs, followed as if this page had started it (its progress,
  // then its result), and what ended with no page to hear it (its result).
  // The waits are taken at once, before any answer can come.
  takeHandover(h: Handover): void {
    for (const work of h.works ?? []) {
      if (work.running) this.noteWork(work);
      const followed = work.answer ? this.api.handedAnswer(work.call, work.answer) : this.api.follow(work.call);
      // This page waits for it already: its own call, or one it follows.
      if (!followed) continue;
      this.follow(work, followed);
    }
  }

  private follow(work: HandedWork, followed: Promise<unknown>): void {
    const progress = work.progress ?? [];
    const latest = progress.length > 0 ? progress[progress.length - 1] : null;
    switch (work.kind) {
      case 'scan':
        this.followScan(followed as Promise<ScanReport>, progress as ScanProgress[]);
        return;
      case 'clean':
        void followClean(this, followed as Promise<CleanOutcome>, latest as CleanProgress | null);
        return;
      case 'trash':
        void followTrashOp(this, trashModeOf(work.command), followed as Promise<TrashOutcome>);
        return;
      case 'compress':
        this.update({
          compressHanded: { followed: followed as Promise<CompressResult[]>, progress: latest as CompressProgress | null },
        });
        return;
      default: {
        // Nothing on this platform can be uninstalled: nothing to show.
        const call = this.api.callOf(followed);
        followed.then(
          () => this.api.shown(call),
          () => this.api.shown(call),
        );
      }
    }
  }

  clearError(): void {
    if (this.state.error !== null) this.update({ error: null });
  }

  // What the recovery of compressions cut short tells, from the core's
  // latest answer (start-up's, or a compress listing's): it replaces what
  // an earlier answer said, less the notes the user closed.
  noteRecovery(notes: readonly WorkNote[] | undefined): void {
    const open = openNotes(notes, this.recoveryClosed);
    if (sameNotes(open, this.state.recovery)) return;
    this.update({ recovery: open });
  }

  dismissRecovery(): void {
    for (const n of this.state.recovery) this.recoveryClosed.add(noteKey(n));
    this.update({ recovery: [] });
  }

  // The compress view's listing, while the view is shown.
  setCompressLister(lister: ((forget: ForgottenNote) => Promise<void>) | null): void {
    this.compressLister = lister;
  }

  // Asks the core to forget a note the user confirmed: with a listing, the
  // compress view's own when it is shown (at its level), else one at
  // "balanced" whose candidates the view lists again when it opens. The
  // answer's notes replace the notice's.
  async forgetNote(note: WorkNote): Promise<void> {
    const forget = forgottenNote(note);
    if (this.compressLister) return this.compressLister(forget);
    try {
      const listing = await this.api.compressList('balanced', forget);
      this.noteRecovery(listing.recovery);
    } catch (reason) {
      this.showError(reason);
    }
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
    this.update({
      progress: {
        ...prev,
        total: p.total,
        done: Math.max(prev.done, p.done),
        entries: { ...prev.entries, [p.scanner]: p },
      },
    });
  }

  async startScan(): Promise<void> {
    const { info, progress, settings } = this.state;
    if (!info || progress.running) return;
    this.update({
      error: null,
      progress: { running: true, done: 0, total: info.scanners.length, entries: {} },
    });
    this.track('scan_start');
    await this.finishScan(
      this.api.scan({
        days: settings.days,
        minMb: settings.minMb,
        largeMb: settings.largeMb,
        roots: settings.roots ?? [],
        only: [],
      }),
    );
  }

  // A scan the page before this one started: its progress so far (each
  // scanner's latest news), then its report as if this page had asked.
  private followScan(followed: Promise<ScanReport>, progress: ScanProgress[]): void {
    const total = this.state.info?.scanners.length ?? Math.max(0, ...progress.map((p) => p.total));
    this.update({ progress: { running: true, done: 0, total, entries: {} } });
    for (const p of progress) this.applyScanProgress(p);
    void this.finishScan(followed);
  }

  // The scan's outcome shows in the views as soon as it is applied: the
  // core is told then.
  private async finishScan(scanned: Promise<ScanReport>): Promise<void> {
    const call = this.api.callOf(scanned);
    try {
      const scan = await scanned;
      this.update({ scan, selection: new Set() });
      this.track('scan_complete');
    } catch (reason) {
      if (errorText(reason) === 'cancelled') this.track('scan_cancel');
      else this.showError(reason);
    } finally {
      this.update({ progress: { ...this.state.progress, running: false } });
      this.api.shown(call);
    }
  }

  cancelScan(): void {
    this.api.cancelScan().catch(() => undefined);
  }
}

// While one of these runs, nothing else that changes files may start.
export function busy(state: ShellState): boolean {
  return state.progress.running || state.cleaning || state.trashOp !== null || state.uninstall.running !== null;
}
