import { describe, expect, it } from 'vitest';
import {
  barScale,
  checkHealth,
  confirmQuit,
  cpuLevel,
  flaggedApps,
  memoryFraction,
  memoryLevel,
  providerBadge,
  quitNoteText,
  requestSummary,
  scopeLabel,
  summaryFoot,
  type QuitNote,
} from './health';
import { makeTranslate } from '../../lib/i18n';
import { DEFAULT_SETTINGS } from '../../lib/settings';
import { appUsage, GiB, healthFacts, healthFinding, healthReport, summary } from '../../testing/fixtures';
import { appInfo, deferred, FakeBackend, flush, holdAnswers, makeShell } from '../../testing/support';
import type { HealthReport, HealthSummary } from '../../lib/types';

const t = makeTranslate('en', 'linux');

describe('gauges', () => {
  it.each([
    // used of 100 GiB, pressure, level
    [50, null, 'normal'],
    [85, null, 'normal'],
    [85.5, null, 'warning'],
    [95, null, 'warning'],
    [95.5, null, 'critical'],
    [99, 'normal', 'normal'],
    [10, 'critical', 'critical'],
    [40, 'warning', 'warning'],
  ] as const)('memory %s%% used with pressure %s reads %s', (used, pressure, level) => {
    const facts = healthFacts({ memTotal: 100 * GiB, memUsed: used * GiB, pressure });
    expect(memoryLevel(facts)).toBe(level);
  });

  it('fills the memory bar at most full, and not at all without a total', () => {
    expect(memoryFraction(healthFacts({ memTotal: 4 * GiB, memUsed: GiB }))).toBe(0.25);
    expect(memoryFraction(healthFacts({ memTotal: GiB, memUsed: 2 * GiB }))).toBe(1);
    expect(memoryFraction(healthFacts({ memTotal: 0, memUsed: GiB }))).toBe(0);
    expect(memoryLevel(healthFacts({ memTotal: 0, memUsed: GiB }))).toBe('normal');
  });

  it.each([
    [84.9, 'normal'],
    [85, 'warning'],
    [100, 'warning'],
    [null, 'normal'],
  ] as const)('CPU at %s%% reads %s', (cpuUsage, level) => {
    expect(cpuLevel(healthFacts({ cpuUsage }))).toBe(level);
  });

  it('scales each table against its largest row, never against zero', () => {
    expect(barScale([appUsage('a', { cpu: 40 }), appUsage('b', { cpu: 180 })], (r) => r.cpu)).toBe(180);
    expect(barScale([appUsage('a', { cpu: 0 })], (r) => r.cpu)).toBe(1);
    expect(barScale([], (r) => r.cpu)).toBe(1);
  });
});

describe('texts of the health view', () => {
  it.each([
    [{ provider: 'apple' }, 'Apple Intelligence on this Mac'],
    [{ provider: 'ollama', model: 'llama3.2:3b' }, 'Ollama (local) · llama3.2:3b'],
    [{ provider: 'rules' }, 'Built-in rules'],
    [{ provider: 'something new' }, 'Built-in rules'],
  ] as const)('names the provider %j', (over, badge) => {
    expect(providerBadge(t, summary(over))).toBe(badge);
  });

  it.each([
    ['ollama', 'auto', ['aiPrivacy', 'aiDisclaimer']],
    ['apple', 'off', ['aiPrivacy', 'aiDisclaimer']],
    ['rules', 'auto', ['aiRulesPrivacy', 'aiFallbackNote']],
    ['rules', 'off', ['aiRulesPrivacy', 'aiOffNote']],
  ] as const)('a summary by %s with AI %s ends with %j', (provider, aiSummary, keys) => {
    expect(summaryFoot(summary({ provider }), { ...DEFAULT_SETTINGS, aiSummary })).toEqual(keys);
  });

  it.each([
    [{ kind: 'asked', app: 'Slack' }, 'Asked Slack to quit. Check again in a moment to see the difference.', false],
    [{ kind: 'notRunning', app: 'Slack' }, "Slack isn't running any more.", false],
    [{ kind: 'notAllowed', app: 'Slack' }, 'Allow it in System Settings', true],
    [{ kind: 'error', app: 'Slack', error: 'not supported on this system' }, 'not supported on this system', true],
  ] as const)('the quit note %j', (note, text, warn) => {
    const got = quitNoteText(t, note as QuitNote);
    expect(got.text).toContain(text);
    expect(got.warn).toBe(warn);
  });

  it('labels startup scopes, an unknown scope as itself', () => {
    expect(scopeLabel(t, 'autostart')).toBe('Autostart');
    expect(scopeLabel(t, 'daemon')).toBe('Background (system-wide)');
    expect(scopeLabel(t, 'cron')).toBe('cron');
  });

  it('highlights only the apps a critical or warning finding names', () => {
    const keys = flaggedApps([
      healthFinding('memory', { severity: 'critical', apps: ['firefox', 'code'] }),
      healthFinding('cpu-hog', { severity: 'warning', apps: ['java'] }),
      healthFinding('uptime', { severity: 'info', apps: ['init'] }),
    ]);
    expect([...keys].sort()).toEqual(['code', 'firefox', 'java']);
  });
});

function healthBackend(report: HealthReport = healthReport()) {
  const b = new FakeBackend().on('app_info', () => appInfo()).on('health_check', () => report);
  return b;
}

async function started(b: FakeBackend) {
  const made = makeShell(b);
  await made.shell.start();
  await flush();
  return made.shell;
}

// A shell with a report whose summaries the test answers by hand.
async function withHeldSummaries() {
  const b = healthBackend();
  const answers = holdAnswers<HealthSummary>(b, 'health_summary');
  const shell = await started(b);
  shell.update({ healthReport: healthReport() });
  return { b, answers, shell };
}

describe('health check and summary', () => {
  it('keeps the report, asks a summary in the current language and permission, and reports both', async () => {
    const report = healthReport();
    const b = healthBackend(report).on('health_summary', (a) => summary({ text: `in ${a.lang}` }));
    const shell = await started(b);
    shell.updateSettings({ lang: 'vi', aiSummary: 'off' });
    const run = checkHealth(shell);
    expect(shell.get().healthChecking).toBe(true);
    await run;
    await flush();
    expect(shell.get().healthChecking).toBe(false);
    expect(shell.get().healthReport).toBe(report);
    expect(b.calls.filter((c) => c.cmd === 'health_summary').map((c) => c.args)).toEqual([{ lang: 'vi', allowAi: false }]);
    expect(shell.get().healthSummary).toMatchObject({ lang: 'vi', allowAi: false, summary: { text: 'in vi' } });
    expect(shell.get().summaryLoading).toBe(false);
    const events = b.tracked().filter((e) => e.name.startsWith('health'));
    expect(events).toEqual([
      { name: 'health_check', params: null },
      { name: 'health_summary', params: { provider: 'rules' } },
    ]);
  });

  it('shows a failed check in the banner and asks no summary', async () => {
    const b = healthBackend().on('health_check', () => Promise.reject('no window state'));
    const shell = await started(b);
    await checkHealth(shell);
    expect(shell.get().error).toBe('no window state');
    expect(shell.get().healthChecking).toBe(false);
    expect(b.count('health_summary')).toBe(0);
  });

  it('keeps only the answer to the latest summary request, and reports every answer', async () => {
    const { b, answers, shell } = await withHeldSummaries();
    const older = requestSummary(shell);
    const newer = requestSummary(shell);
    answers[1].resolve(summary({ text: 'newer', provider: 'ollama' }));
    await flush();
    expect(shell.get().healthSummary?.summary.text).toBe('newer');
    expect(shell.get().summaryLoading).toBe(false);
    // The older answer arrives last and is dropped; its failure would not
    // reach the banner either.
    answers[0].resolve(summary({ text: 'older' }));
    await Promise.all([older, newer]);
    expect(shell.get().healthSummary?.summary.text).toBe('newer');
    expect(b.tracked().filter((e) => e.name === 'health_summary').map((e) => e.params)).toEqual([
      { provider: 'ollama' },
      { provider: 'rules' },
    ]);
  });

  it('shows only the latest request failing, and keeps the loading state until the latest answers', async () => {
    const { answers, shell } = await withHeldSummaries();
    const older = requestSummary(shell);
    const newer = requestSummary(shell);
    answers[0].reject('old failure');
    await older;
    expect(shell.get().error).toBeNull();
    expect(shell.get().summaryLoading).toBe(true);
    answers[1].reject('model server went away');
    await newer;
    expect(shell.get().error).toBe('model server went away');
    expect(shell.get().summaryLoading).toBe(false);
  });

  it.each([
    ['language', { lang: 'vi' }, { lang: 'vi', allowAi: true }],
    ['permission', { aiSummary: 'off' }, { lang: 'en', allowAi: false }],
  ] as const)('asks again when the %s changes and a summary is kept', async (_what, patch, args) => {
    const b = healthBackend().on('health_summary', (a) => summary({ text: String(a.lang) }));
    const shell = await started(b);
    await checkHealth(shell);
    await flush();
    expect(b.count('health_summary')).toBe(1);
    shell.updateSettings(patch);
    await flush();
    expect(b.calls.filter((c) => c.cmd === 'health_summary').map((c) => c.args)[1]).toEqual(args);
    expect(shell.get().healthSummary).toMatchObject(args);
    // A change that leaves both as they were asks nothing.
    shell.updateSettings({ theme: 'dark' });
    await flush();
    expect(b.count('health_summary')).toBe(2);
  });

  it('asks nothing on a change of language without a report or without a kept summary', async () => {
    const b = healthBackend().on('health_summary', () => summary());
    const shell = await started(b);
    shell.updateSettings({ lang: 'vi' });
    shell.update({ healthReport: healthReport() });
    shell.updateSettings({ lang: 'en' });
    await flush();
    expect(b.count('health_summary')).toBe(0);
  });

  it('"auto" following the system language counts as a change when app_info names Vietnamese', async () => {
    const info = deferred<ReturnType<typeof appInfo>>();
    const b = healthBackend()
      .on('app_info', () => info.promise)
      .on('health_summary', (a) => summary({ text: String(a.lang) }));
    const { shell } = makeShell(b, { navigatorLanguage: 'en-US' });
    const start = shell.start();
    await checkHealth(shell);
    await flush();
    expect(shell.get().healthSummary?.lang).toBe('en');
    info.resolve(appInfo({ locale: 'vi-VN' }));
    await start;
    await flush();
    expect(shell.get().healthSummary).toMatchObject({ lang: 'vi', summary: { text: 'vi' } });
  });

  it('a switch made while a summary runs is honoured once that summary answers', async () => {
    const { b, answers, shell } = await withHeldSummaries();
    const first = requestSummary(shell);
    shell.updateSettings({ lang: 'vi' });
    await flush();
    expect(answers).toHaveLength(1);
    answers[0].resolve(summary({ text: 'english' }));
    await first;
    await flush();
    expect(answers).toHaveLength(2);
    expect(b.calls.filter((c) => c.cmd === 'health_summary')[1].args).toEqual({ lang: 'vi', allowAi: true });
    answers[1].resolve(summary({ text: 'tiếng Việt' }));
    await flush();
    expect(shell.get().healthSummary).toMatchObject({ lang: 'vi', summary: { text: 'tiếng Việt' } });
  });
});

describe('asking an app to quit', () => {
  const slack = appUsage('slack', { name: 'Slack', bundleId: 'com.slack', quittable: true });

  const answers: Array<[string, () => unknown, QuitNote]> = [
    ['notRunning', () => 'notRunning', { kind: 'notRunning', app: 'Slack' }],
    ['asked', () => 'asked', { kind: 'asked', app: 'Slack' }],
    ['any other answer', () => 'something', { kind: 'asked', app: 'Slack' }],
    ['notAllowed', () => Promise.reject('notAllowed'), { kind: 'notAllowed', app: 'Slack' }],
    [
      'another rejection',
      () => Promise.reject('Clarn only asks apps from the last check to quit'),
      { kind: 'error', app: 'Slack', error: 'Clarn only asks apps from the last check to quit' },
    ],
  ];

  it.each(answers)('%s leaves its note, never the error banner', async (_name, answer, note) => {
    const b = healthBackend().on('quit_app', answer);
    const shell = await started(b);
    shell.update({ quitTarget: slack });
    await confirmQuit(shell);
    expect(b.calls.find((c) => c.cmd === 'quit_app')?.args).toEqual({ bundleId: 'com.slack' });
    expect(shell.get().quitTarget).toBeNull();
    expect(shell.get().quitNote).toEqual(note);
    expect(shell.get().error).toBeNull();
  });

  it('"Check again" clears the note, entering the view does not', async () => {
    const b = healthBackend().on('health_summary', () => summary());
    const shell = await started(b);
    shell.update({ quitNote: { kind: 'asked', app: 'Slack' } });
    await checkHealth(shell);
    expect(shell.get().quitNote).not.toBeNull();
    await checkHealth(shell, { clearNote: true });
    expect(shell.get().quitNote).toBeNull();
  });
});
