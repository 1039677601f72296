// The health view's work: the check, its plain-words summary and asking an
// app to quit, with what their answers change in the shell's state, and the
// small rules the view draws with.
import { errorText } from '../../lib/api';
import type { Host } from '../../lib/host';
import type { Lang, TextKey, Translate } from '../../lib/i18n';
import type { LatestRequest } from '../../lib/requests';
import type { Settings } from '../../lib/settings';
import type { AppUsage, HealthFacts, HealthFinding, HealthReport, HealthSummary, MemoryPressure, Severity } from '../../lib/types';

// A summary with the language and the permission it was asked with, so that
// a change of either can ask again.
export interface KeptSummary {
  summary: HealthSummary;
  lang: Lang;
  allowAi: boolean;
}

// What the last quit request left to say. Kept as data, not text, so that it
// follows a change of language.
export type QuitNote =
  | { kind: 'asked' | 'notRunning' | 'notAllowed'; app: string }
  | { kind: 'error'; app: string; error: string };

// The part of the shell's state that the health view's work reads and
// changes; the report and the summary outlive the view.
export interface HealthSlice {
  settings: Settings;
  healthReport: HealthReport | null;
  healthChecking: boolean;
  healthSummary: KeptSummary | null;
  summaryLoading: boolean;
  // The app whose quit confirmation is open, and what the last quit left.
  quitTarget: AppUsage | null;
  quitNote: QuitNote | null;
}

// Besides its state: the effective language, and the numbering of the
// summary requests, where only the latest answer is kept.
export type HealthHost = Host<HealthSlice> & {
  readonly lang: Lang;
  readonly summaryRequests: LatestRequest;
};

export function allowAi(settings: Settings): boolean {
  return settings.aiSummary !== 'off';
}

// "Check now" and "Check again" clear the last quit note; entering the view
// does not.
export async function checkHealth(shell: HealthHost, opts: { clearNote?: boolean } = {}): Promise<void> {
  if (shell.get().healthChecking) return;
  shell.update(opts.clearNote ? { healthChecking: true, quitNote: null } : { healthChecking: true });
  try {
    const report = await shell.api.healthCheck();
    shell.update({ healthReport: report });
    shell.track('health_check');
    void requestSummary(shell);
  } catch (reason) {
    shell.showError(reason);
  } finally {
    shell.update({ healthChecking: false });
  }
}

// Entering the view checks once when nothing is there yet.
export function checkIfNeeded(shell: HealthHost): void {
  const s = shell.get();
  if (!s.healthReport && !s.healthChecking) void checkHealth(shell);
}

// Asks for a summary in the current language and with the current
// permission. Requests are numbered: only the answer to the latest is kept,
// and only the latest clears the loading state or shows its failure.
export async function requestSummary(shell: HealthHost): Promise<void> {
  const lang = shell.lang;
  const allow = allowAi(shell.get().settings);
  const ticket = shell.summaryRequests.begin();
  shell.update({ summaryLoading: true });
  let kept = false;
  try {
    const summary = await shell.api.healthSummary(lang, allow);
    shell.track('health_summary', { provider: String(summary?.provider ?? '') });
    if (shell.summaryRequests.isLatest(ticket)) {
      shell.update({ healthSummary: { summary, lang, allowAi: allow } });
      kept = true;
    }
  } catch (reason) {
    if (shell.summaryRequests.isLatest(ticket)) shell.showError(reason);
  } finally {
    if (shell.summaryRequests.isLatest(ticket)) shell.update({ summaryLoading: false });
  }
  // A switch made while this request ran is honoured now that it answered.
  if (kept) resummarizeIfStale(shell);
}

// Called after every change of the settings or of the system language: a
// kept summary asked in another language or with another permission is
// asked for again, unless a request runs already.
export function resummarizeIfStale(shell: HealthHost): void {
  const s = shell.get();
  if (!s.healthReport || !s.healthSummary || s.summaryLoading) return;
  if (s.healthSummary.lang !== shell.lang || s.healthSummary.allowAi !== allowAi(s.settings)) {
    void requestSummary(shell);
  }
}

export function askQuit(shell: HealthHost, app: AppUsage): void {
  shell.update({ quitTarget: app });
}

export function cancelQuit(shell: HealthHost): void {
  shell.update({ quitTarget: null });
}

export async function confirmQuit(shell: HealthHost): Promise<void> {
  const app = shell.get().quitTarget;
  if (!app) return;
  shell.update({ quitTarget: null });
  if (!app.bundleId) return;
  try {
    const answer = await shell.api.quitApp(app.bundleId);
    shell.update({ quitNote: { kind: answer === 'notRunning' ? 'notRunning' : 'asked', app: app.name } });
  } catch (reason) {
    const text = errorText(reason);
    shell.update({
      quitNote: text === 'notAllowed' ? { kind: 'notAllowed', app: app.name } : { kind: 'error', app: app.name, error: text },
    });
  }
}

export function quitNoteText(t: Translate, note: QuitNote): { text: string; warn: boolean } {
  switch (note.kind) {
    case 'asked':
      return { text: t('quitAsked', { app: note.app }), warn: false };
    case 'notRunning':
      return { text: t('quitNotRunning', { app: note.app }), warn: false };
    case 'notAllowed':
      return { text: t('quitNotAllowed', { app: note.app }), warn: true };
    case 'error':
      return { text: note.error, warn: true };
  }
}

// Levels of the two gauges.
export type GaugeLevel = MemoryPressure;

export function memoryFraction(facts: HealthFacts): number {
  if (!(facts.memTotal > 0)) return 0;
  return Math.max(0, Math.min(1, facts.memUsed / facts.memTotal));
}

// The system's own pressure when it gives one, else how full memory is.
export function memoryLevel(facts: HealthFacts): GaugeLevel {
  if (facts.pressure) return facts.pressure;
  const used = facts.memTotal > 0 ? facts.memUsed / facts.memTotal : 0;
  if (used > 0.95) return 'critical';
  if (used > 0.85) return 'warning';
  return 'normal';
}

export function cpuPercent(facts: HealthFacts): number {
  const u = facts.cpuUsage;
  return typeof u === 'number' && Number.isFinite(u) ? u : 0;
}

export function cpuLevel(facts: HealthFacts): GaugeLevel {
  return cpuPercent(facts) >= 85 ? 'warning' : 'normal';
}

export const SEVERITY_KEYS: Record<Severity, TextKey> = {
  critical: 'sevCritical',
  warning: 'sevWarning',
  info: 'sevInfo',
  ok: 'sevOk',
};

export const PRESSURE_KEYS: Record<MemoryPressure, TextKey> = {
  normal: 'pressureNormal',
  warning: 'pressureWarning',
  critical: 'pressureCritical',
};

const SCOPE_KEYS: Record<string, TextKey> = {
  user: 'scopeUser',
  global: 'scopeGlobal',
  daemon: 'scopeDaemon',
  run: 'scopeRun',
  folder: 'scopeFolder',
  autostart: 'scopeAutostart',
};

// A scope the table doesn't name shows as the core wrote it.
export function scopeLabel(t: Translate, scope: string): string {
  const key = SCOPE_KEYS[scope];
  return key ? t(key) : scope;
}

// Findings that pass for temporary: they go away by themselves.
export function isTemporary(finding: HealthFinding): boolean {
  return finding.id === 'spotlight' || finding.id === 'time-machine';
}

// The apps that a serious finding names: their rows are highlighted.
export function flaggedApps(findings: readonly HealthFinding[]): ReadonlySet<string> {
  const keys = new Set<string>();
  for (const f of findings) {
    if (f.severity === 'critical' || f.severity === 'warning') for (const k of f.apps) keys.add(k);
  }
  return keys;
}

export function providerBadge(t: Translate, summary: HealthSummary): string {
  if (summary.provider === 'apple') return t('aiApple');
  if (summary.provider === 'ollama') return t('aiOllama', { model: summary.model ?? '' });
  return t('aiRules');
}

// The foot lines under a summary: a model's summary says where it was made
// and that numbers can be wrong; the rules say why no model wrote it.
export function summaryFoot(summary: HealthSummary, settings: Settings): TextKey[] {
  if (summary.provider === 'apple' || summary.provider === 'ollama') return ['aiPrivacy', 'aiDisclaimer'];
  return ['aiRulesPrivacy', allowAi(settings) ? 'aiFallbackNote' : 'aiOffNote'];
}

export function systemName(facts: HealthFacts): string {
  return facts.os === 'macos' ? 'macOS' : facts.os;
}

// Each table's bars measure against its largest row (never against zero).
export function barScale(rows: readonly AppUsage[], value: (row: AppUsage) => number): number {
  return Math.max(1, ...rows.map((r) => (Number.isFinite(value(r)) ? value(r) : 0)));
}
