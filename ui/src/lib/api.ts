// The bridge layer: one operation per command of the core and one
// subscription per progress event. Every view calls these, never the
// window's bridge directly.
import { answerWaiting, callOf, follow, hasBridge, invoke, listen, shown } from '../bridge';
import type { Backend } from './backend';
import { createDemoBackend } from './demo';
import type {
  AnalyticsState,
  AppInfo,
  AppListing,
  AppPreview,
  AppSizes,
  CleanOutcome,
  CleanPlan,
  CleanProgress,
  CompressListing,
  CompressProgress,
  CompressResult,
  DiskUsage,
  ForgottenNote,
  HealthReport,
  HealthSummary,
  Level,
  PortEntry,
  ScanOptions,
  ScanProgress,
  ScanReport,
  StopAnswer,
  TrashListing,
  TrashOutcome,
  UninstallOutcome,
  UninstallProgress,
  Handover,
  WorkNotice,
  WorkNote,
  Envelope,
} from './types';

export function createApi(backend: Backend) {
  const call = <T>(cmd: string, args: Record<string, unknown> = {}) => backend.invoke(cmd, args) as Promise<T>;
  // The answers handed over with their work, by the call each answers.
  const handed = new WeakMap<Promise<unknown>, string>();
  const on =
    <T>(event: string) =>
    (handler: (payload: T) => void) =>
      backend.listen(event, handler as (payload: unknown) => void);
  return {
    demo: backend.demo,
    appInfo: () => call<AppInfo>('app_info'),
    diskInfo: () => call<DiskUsage>('disk_info'),
    checkRoot: (path: string) => call<string | null>('check_root', { path }),
    scan: (options: ScanOptions) => call<ScanReport>('scan', { options }),
    cancelScan: () => call<null>('cancel_scan'),
    lastScan: () => call<ScanReport | null>('last_scan'),
    planClean: (ids: string[]) => call<CleanPlan>('plan_clean', { ids }),
    clean: (ids: string[]) => call<CleanOutcome>('clean', { ids }),
    reveal: (path: string) => call<null>('reveal', { path }),
    healthCheck: () => call<HealthReport>('health_check'),
    healthSummary: (lang: string, allowAi: boolean) => call<HealthSummary>('health_summary', { lang, allowAi }),
    quitApp: (bundleId: string) => call<string>('quit_app', { bundleId }),
    openActivityMonitor: () => call<null>('open_activity_monitor'),
    openSettingsPane: (pane: string) => call<null>('open_settings_pane', { pane }),
    trashList: () => call<TrashListing>('trash_list'),
    trashDelete: (ids: string[]) => call<TrashOutcome>('trash_delete', { ids }),
    trashEmpty: () => call<TrashOutcome>('trash_empty'),
    trashRestore: (ids: string[]) => call<TrashOutcome>('trash_restore', { ids }),
    uninstallList: () => call<AppListing>('uninstall_list'),
    uninstallSizes: () => call<AppSizes[]>('uninstall_sizes'),
    uninstallPreview: (appIds: string[]) => call<AppPreview[]>('uninstall_preview', { appIds }),
    uninstall: (appIds: string[], itemIds: string[]) =>
      call<UninstallOutcome>('uninstall_apps', { appIds, itemIds }),
    uninstallLeftovers: (itemIds: string[]) => call<UninstallOutcome>('uninstall_leftovers', { itemIds }),
    uninstallStopWaiting: () => call<null>('uninstall_stop_waiting'),
    listPorts: () => call<PortEntry[]>('list_ports'),
    stopPort: (id: string, force: boolean) => call<StopAnswer>('stop_port', { id, force }),
    // With `forget`, the core first forgets that note (the user confirmed);
    // without it, the key is left out of the call.
    compressList: (level: Level, forget?: ForgottenNote) => call<CompressListing>('compress_list', { level, forget }),
    compressRun: (paths: string[], level: Level) => call<CompressResult[]>('compress_run', { paths, level }),
    compressCancel: () => call<null>('compress_cancel'),
    analyticsState: () => call<AnalyticsState>('analytics_state'),
    analyticsSet: (enabled: boolean) => call<AnalyticsState>('analytics_set', { enabled }),
    analyticsTrack: (name: string, params: Record<string, string | number> | null) =>
      call<null>('analytics_track', { name, params }),

    onScanProgress: on<ScanProgress>('scan-progress'),
    onCleanProgress: on<CleanProgress>('clean-progress'),
    onUninstallSize: on<AppSizes>('uninstall-size'),
    onUninstallProgress: on<UninstallProgress>('uninstall-progress'),
    onCompressProgress: on<CompressProgress>('compress-progress'),
    // The notes of a recovery that ended beside the window (the search of
    // the whole home for a folder the user moved).
    onCompressRecovery: on<WorkNote[]>('compress-recovery'),
    // What runs in the core, told as each work starts and ends, and what a
    // page loaded again is handed of the work the page before it missed.
    onWork: on<WorkNotice>('work'),
    onHandover: on<Handover>('handover'),
    // The wait for a call the page before this one made, or null when this
    // page waits for it already.
    follow: <T>(call: string) => backend.follow(call) as Promise<T> | null,
    // An answer handed over with its work: given to the call waiting for it
    // (null then), else its value or its rejection.
    handedAnswer: <T>(call: string, envelope: Envelope): Promise<T> | null => {
      if (backend.answerWaiting(call, envelope)) return null;
      const settled = settleEnvelope(envelope) as Promise<T>;
      handed.set(settled, call);
      return settled;
    },
    // The id of the call whose answer `answer` (as one of these operations,
    // follow or handedAnswer gave it) is, or null.
    callOf: (answer: Promise<unknown>): string | null => handed.get(answer) ?? backend.callOf(answer),
    // Tells the core that the page has shown the outcome of `call` (a
    // work's result or its rejection): until then the core keeps it for a
    // page loaded again, should this one end first.
    shown: (call: string | null): void => {
      if (call !== null) backend.shown(call);
    },
  };
}

// An answer's envelope as the promise a call would have given.
export function settleEnvelope(envelope: Envelope): Promise<unknown> {
  if (envelope && envelope.ok === true) return Promise.resolve(envelope.value);
  return Promise.reject(envelope && typeof envelope.error === 'string' ? envelope.error : 'no answer');
}

export type Api = ReturnType<typeof createApi>;

export const windowBackend: Backend = { demo: false, invoke, listen, follow, answerWaiting, callOf, shown };

// The window's bridge when the page runs inside the application, else the
// built-in demonstration data.
export function defaultApi(): Api {
  return createApi(hasBridge() ? windowBackend : createDemoBackend());
}

// A rejection as the text the error banner shows, unchanged.
export function errorText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  try {
    return String(reason);
  } catch {
    return 'error';
  }
}
