// The records the core sends, as its JSON writes them. Every key is always
// present; an absent optional value arrives as null.
import type { LocalizedText } from './i18n';

export type { LocalizedText };
export type Risk = 'safe' | 'review' | 'careful' | 'info';

export type CleanAction =
  | { type: 'trash'; paths: string[] }
  | { type: 'cmd'; cmds: string[][]; effect: LocalizedText }
  | { type: 'manual'; hint: LocalizedText };

export interface Finding {
  id: string;
  scanner: string;
  category: string;
  title: LocalizedText;
  size: number;
  risk: Risk;
  note: LocalizedText;
  path: string | null;
  lastUsed: number | null;
  action: CleanAction;
}

export interface ScanOptions {
  days: number;
  minMb: number;
  largeMb: number;
  roots: string[];
  only: string[];
}

export interface DiskUsage {
  total: number;
  free: number;
  used: number;
}

export interface RiskTotals {
  safe: number;
  review: number;
  careful: number;
  info: number;
  reclaimable: number;
}

export interface ScanReport {
  scannedAt: number | null;
  durationMs: number;
  os: string;
  home: string;
  options: ScanOptions;
  disk: DiskUsage;
  totals: RiskTotals;
  findings: Finding[];
  errors: string[];
  // The mount points left out because they did not answer (each also has
  // its line among `errors`); missing from a core that does not name them.
  leftOut?: string[];
}

export interface ScanProgress {
  scanner: string;
  state: 'started' | 'done';
  items: number;
  bytes: number;
  done: number;
  total: number;
}

export interface ScannerEntry {
  key: string;
  label: string;
}

export interface AppInfo {
  version: string;
  os: string;
  home: string;
  // Where the home really lies, when it is reached through a link.
  realHome?: string;
  locale: string;
  defaults: ScanOptions;
  scanners: ScannerEntry[];
  autoscan: boolean;
  disk: DiskUsage;
  // What the recovery at start-up could not put right (see WorkNote).
  recovery: WorkNote[];
}

// Cleaning
export interface CleanPlanItem {
  id: string;
  finding: Finding;
  paths: string[];
  size: number;
  estimate: boolean;
}

export interface PlannedCommand {
  id: string;
  title: LocalizedText;
  lines: string[];
  effect: LocalizedText;
  size: number;
}

export interface SkippedItem {
  id: string;
  title: string;
  path: string | null;
  reason: string;
}

export interface CleanPlan {
  items: CleanPlanItem[];
  total: number;
  trashTotal: number;
  commandTotal: number;
  commands: PlannedCommand[];
  skipped: SkippedItem[];
  trashCount: number;
}

// diskFull: the Trash had no room to take the path; notAnswering: a disk or
// network share on the way to the path or to its Trash does not answer.
export type CleanFailureKind = 'finderNotAllowed' | 'cancelled' | 'needsYou' | 'diskFull' | 'notAnswering';

export interface CleanFailure {
  id: string;
  title: string;
  path: string | null;
  error: string;
  kind: CleanFailureKind | null;
}

export interface CleanReport {
  freed: number;
  commandFreedUpTo: number;
  cleanedIds: string[];
  failures: CleanFailure[];
  skipped: SkippedItem[];
  usedTrash: boolean;
  // Whether the Trash holds anything after the clean; null when the clean
  // did not use the Trash or the Trash could not be read.
  trashHoldsItems: boolean | null;
}

export interface CleanOutcome {
  report: CleanReport;
  scan: ScanReport | null;
}

export interface CleanProgress {
  done: number;
  total: number;
  title: string;
  finder: boolean;
}

// The Trash
export type TrashKind = 'file' | 'folder' | 'app' | 'link';
export type TrashAccess = 'full' | 'finder' | 'denied';

export interface TrashEntry {
  id: string;
  name: string;
  path: string | null;
  kind: TrashKind;
  size: number | null;
  trashedAt: number | null;
  originalPath: string | null;
  volume: string | null;
}

export interface TrashListing {
  items: TrashEntry[];
  total: number;
  count: number;
  access: TrashAccess;
  canDeleteItems: boolean;
  canRestore: boolean;
  sizesPartial: boolean;
  error: string | null;
  notes: TrashNote[];
}

// Something the Trash view names beside the items: a thing found in
// Clarn's own folder of a Trash, set aside there untouched (its path); a
// part of the Trash the listing left out, a volume whose mount does not
// answer (its mount point); or an item that another copy of Clarn (in a
// sandbox, or on another computer) left in that folder when it was cut
// short, which this copy leaves alone (its name, and where it lies).
export type TrashNoteKind = 'setAside' | 'mountNotAnswering' | 'heldElsewhere';

export interface TrashNote {
  kind: TrashNoteKind;
  path: string;
  // heldElsewhere: the item's name.
  name?: string;
}

export type TrashFailureKind =
  | 'needsFullDiskAccess'
  | 'locked'
  | 'finderNotAllowed'
  | 'cancelled'
  | 'changed'
  | 'diskFull'
  | 'notAnswering'
  | 'other';

export interface TrashFailure {
  name: string;
  error: string;
  kind: TrashFailureKind;
}

export interface TrashOpReport {
  done: number;
  freed: number;
  failures: TrashFailure[];
}

export interface TrashOutcome {
  report: TrashOpReport;
  listing: TrashListing;
  scan: ScanReport | null;
  disk: DiskUsage;
}

// Health
export type Severity = 'critical' | 'warning' | 'info' | 'ok';

export interface AppUsage {
  key: string;
  name: string;
  bundleId: string | null;
  path: string | null;
  memory: number;
  cpu: number;
  // Percent of one core kept up over the whole measurement.
  cpuSustained?: number;
  processes: number;
  system: boolean;
  quittable: boolean;
  // Whose processes these are when they are another user's; the user's own
  // rows have none, and one name may head a row of each.
  user?: string | null;
}

export interface StartupItem {
  label: string;
  scope: string;
  program: string | null;
  source: string;
}

export type MemoryPressure = 'normal' | 'warning' | 'critical';

export interface HealthFacts {
  os: string;
  osVersion: string | null;
  collectedAt: number;
  cpuCount: number;
  memTotal: number;
  memUsed: number;
  memAvailable?: number;
  swapTotal?: number;
  swapUsed: number;
  compressed: number | null;
  pressure: MemoryPressure | null;
  cpuUsage: number | null;
  loadAverage: [number, number, number] | null;
  uptimeSecs: number;
  disk: DiskUsage;
  topMemory: AppUsage[];
  topCpu: AppUsage[];
  startupItems: StartupItem[];
  processCount?: number;
}

export interface HealthFinding {
  id: string;
  severity: Severity;
  title: LocalizedText;
  evidence: LocalizedText;
  suggestion: LocalizedText;
  apps: string[];
  action: 'activityMonitor' | 'clean' | null;
}

export interface HealthReport {
  facts: HealthFacts;
  findings: HealthFinding[];
}

export interface HealthSummary {
  provider: string;
  model: string | null;
  text: string;
  // Why the model server was not used, or what went wrong with it.
  notes?: string[];
  ms?: number;
}

// Ports
export type PortLock = 'clarn' | 'system' | 'otherUser' | 'unknown' | 'docker';
export type StopOutcome = 'stopped' | 'still_running' | 'gone' | 'refused' | 'failed';

export interface PortEntry {
  id: string;
  port: number;
  address: string;
  addresses: string[];
  pid: number;
  name: string;
  command: string;
  cwd: string | null;
  user: string | null;
  mine: boolean;
  startedAt: number;
  memory: number;
  kind: string;
  lock: PortLock | null;
  containers: string[];
}

export interface StopResult {
  id: string;
  outcome: StopOutcome;
  port: number;
  pid: number;
  name: string;
  lock: PortLock | null;
  error: string | null;
  forced: boolean;
  portFree: boolean;
}

export interface StopAnswer {
  result: StopResult;
  listing: PortEntry[];
}

// Uninstall
export interface InstalledApp {
  id: string;
  name: string;
  bundleId: string | null;
  version: string | null;
  path: string;
  lastUsed: number | null;
  running: boolean;
  forAllUsers: boolean;
  publisher: string | null;
  appSize: number | null;
  dataSize: number | null;
  linkTarget: string | null;
}

export interface AppListing {
  supported: boolean;
  fullAccess: boolean;
  apps: InstalledApp[];
}

export interface AppSizes {
  id: string;
  appSize: number;
  dataSize: number | null;
}

export type ItemReason =
  | 'app'
  | 'bundleId'
  | 'helper'
  | 'group'
  | 'declaredGroup'
  | 'container'
  | 'launchJob'
  | 'name'
  | 'installFolder';

export interface UninstallItem {
  id: string;
  path: string;
  place: string;
  reason: ItemReason;
  size: number;
  checked: boolean;
  sharedWith: string[];
  system: boolean;
  admin: boolean;
  background: boolean;
  app: boolean;
}

export interface AppPreview {
  appId: string;
  items: UninstallItem[];
  command: string | null;
}

export interface UninstallProgress {
  done: number;
  total: number;
  title: string;
  finder: boolean;
  quitting: string | null;
  uninstalling: string | null;
}

export interface RemovedApp {
  id: string;
  name: string;
  freed: number;
  items: number;
  left: number;
}

export type SkipReason =
  | 'stillRunning'
  | 'quitNotAllowed'
  | 'quitFailed'
  | 'appNotMoved'
  | 'notListed'
  | 'stillInstalled'
  | 'notStarted'
  | 'symlinked';

export interface SkippedApp {
  id: string;
  name: string;
  reason: SkipReason;
  detail: string;
  moved: string[];
}

export interface UninstallReport {
  removed: RemovedApp[];
  freed: number;
  failures: CleanFailure[];
  skippedItems: SkippedItem[];
  skippedApps: SkippedApp[];
  trashIds: string[];
  background: boolean;
  trashHasContainers: boolean;
  leftovers: AppPreview[];
}

export interface UninstallOutcome {
  report: UninstallReport;
  listing: AppListing;
  scan: ScanReport | null;
  disk: DiskUsage;
}

// Compression
export type Level = 'high' | 'balanced' | 'small';

export interface MediaCandidate {
  path: string;
  name: string;
  folder: string;
  kind: 'video' | 'photo';
  size: number;
  estimate: number;
  saving: number;
  ratio: number;
  width: number;
  height: number;
  duration: number;
  hdr: boolean;
  modified: number | null;
  // Why every run would leave the file alone (its estimate is then its
  // size, its saving and ratio 0); null for a file a run may compress.
  reason: string | null;
}

export interface CompressListing {
  candidates: MediaCandidate[];
  roots: string[];
  engineReady: boolean;
  // What the recovery that ran with this listing has to tell.
  recovery: WorkNote[];
  // The mount points the listing left out because they do not answer (a
  // network share whose server went away).
  leftOut?: string[];
}

// What the recovery of compressions cut short (a crash, a kill) tells the
// user: the kind of note and the names; the page words it. `folder` is the
// folder the file is in, `file` the name it stands as now, `name` the name
// it belongs under ("" when none), `detail` what went wrong, in English.
export type WorkNoteKind =
  | 'hiddenOriginal'
  | 'folderMissing'
  | 'folderMissingPair'
  | 'folderNotAnswering'
  | 'leftover'
  | 'keptAs'
  | 'journalUnusable'
  | 'journalBusy'
  | 'journalNamed';

export interface WorkNote {
  kind: WorkNoteKind;
  folder: string;
  file: string;
  name: string;
  detail: string | null;
}

// The note the user asks the core to forget (`compress_list`'s `forget`).
export type ForgottenNote = Pick<WorkNote, 'kind' | 'folder' | 'file' | 'name'>;

export interface CompressResult {
  path: string;
  status: 'done' | 'noGain' | 'skipped' | 'failed' | 'notStarted';
  before: number;
  after: number;
  newPath: string | null;
  reason: string | null;
}

export interface CompressProgress {
  index: number;
  total: number;
  path: string;
  fraction: number;
}

export interface AnalyticsState {
  available: boolean;
  enabled: boolean;
}

// The kinds of work the core does one at a time (its busy gate).
export type WorkKind = 'scan' | 'clean' | 'trash' | 'compress' | 'uninstall';

// Event "work": a work started or ended; `call` is the page's id of the
// call that started it.
export interface WorkNotice {
  kind: WorkKind;
  command: string;
  call: string;
  running: boolean;
}

// A call's answer as the window carries it.
export type Envelope = { ok: true; value: unknown } | { ok: false; error: string };

// Event "handover": what a page loaded again missed. A running work comes
// with its progress (a scan's latest of each scanner), an ended one with
// the answer no page took.
export interface HandedWork extends WorkNotice {
  progress?: unknown[];
  answer?: Envelope;
}

export interface Handover {
  works: HandedWork[];
}
