import { act, cleanup, screen, within } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { appUsage, GiB, healthFinding, healthReport, MiB, summary } from '../../testing/fixtures';
import { HOSTILE, mountApp, press, showView } from '../../testing/app';
import { deferred, FakeBackend, flush } from '../../testing/support';
import type { HealthReport, HealthSummary } from '../../lib/types';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});


const firefox = appUsage('firefox', { memory: 3 * GiB, cpu: 12.5, processes: 11, path: '/usr/lib/firefox/firefox' });
const gradle = appUsage('Gradle daemon (java)', { memory: GiB, cpu: 96.4, path: null });
const xorg = appUsage('Xorg', { memory: 120 * MiB, cpu: 1.9, system: true });
const slack = appUsage('slack', { name: 'Slack', bundleId: 'com.slack', quittable: true, memory: 500 * MiB });

function busyReport(): HealthReport {
  return healthReport(
    {
      memTotal: 16 * GiB,
      memUsed: 15.5 * GiB,
      swapUsed: 1.5 * GiB,
      compressed: 512 * MiB,
      pressure: null,
      cpuUsage: 91.6,
      loadAverage: [3.14159, 2.5, 1.04],
      osVersion: '12',
      topMemory: [firefox, gradle, slack, xorg],
      topCpu: [gradle, firefox],
      startupItems: [
        { label: 'Syncthing', scope: 'autostart', program: '/usr/bin/syncthing serve', source: '/home/ann/.config/autostart/s.desktop' },
        { label: HOSTILE, scope: 'autostart', program: null, source: '/home/ann/.config/autostart/x.desktop' },
      ],
    },
    [
      healthFinding('memory', {
        severity: 'critical',
        title: { en: 'Memory is running out', vi: 'Bộ nhớ (RAM) sắp cạn' },
        evidence: { en: HOSTILE, vi: '' },
        apps: ['firefox'],
        action: 'activityMonitor',
      }),
      healthFinding('disk', { severity: 'warning', action: 'clean' }),
      healthFinding('spotlight', { severity: 'info' }),
      healthFinding('startup', { severity: 'info' }),
    ],
  );
}

describe('health view', () => {
  it('checks on entry, once, with the checking card until the report is there', async () => {
    const check = deferred<HealthReport>();
    const b = new FakeBackend().on('health_check', () => check.promise).on('health_summary', () => summary());
    const shell = await mountApp(b);
    await showView(shell, { name: 'health' });
    expect(screen.getByTestId('health-checking').textContent).toBe('Checking… (about a second)');
    expect(screen.getByTestId('health-subtitle').textContent).toBe(
      'Reads memory, CPU, disk and what starts with your computer. Changes nothing.',
    );
    const button = screen.getByTestId('health-check') as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(button.querySelector('.spinner')).not.toBeNull();
    // The clock stands still, so that "2 min ago" does not depend on how
    // long a busy machine takes to render.
    vi.useFakeTimers({ now: 1_700_000_000_000, toFake: ['Date'] });
    await act(async () => {
      check.resolve(healthReport({ collectedAt: 1_700_000_000 - 120 }));
      await flush();
    });
    expect(screen.queryByTestId('health-checking')).toBeNull();
    expect(screen.getByTestId('health-subtitle').textContent).toBe(
      'Checked 2 min ago · Reads memory, CPU, disk and what starts with your computer. Changes nothing.',
    );
    expect(button.textContent).toBe('Check again');
    // Leaving and coming back keeps the report and checks nothing.
    await act(async () => shell.setView({ name: 'overview' }));
    await showView(shell, { name: 'health' });
    expect(b.count('health_check')).toBe(1);
    expect(screen.getByTestId('memory-card')).toBeTruthy();
  });

  it('draws the gauges, the figures and their lines', async () => {
    const b = new FakeBackend().on('health_check', () => busyReport()).on('health_summary', () => summary());
    const shell = await mountApp(b);
    await showView(shell, { name: 'health' });
    const memory = screen.getByTestId('memory-card');
    expect(memory.querySelector('.stat')?.textContent).toBe('15.5 GB / 16.0 GB');
    expect(memory.querySelector('[role=meter]')?.getAttribute('data-level')).toBe('critical');
    expect([...memory.querySelectorAll('li')].map((l) => l.textContent)).toEqual([
      '1.5 GB swapped to disk',
      '512.0 MB compressed',
    ]);
    const cpu = screen.getByTestId('cpu-card');
    expect(cpu.querySelector('.stat')?.textContent).toBe('92%');
    expect(cpu.querySelector('[role=meter]')?.getAttribute('data-level')).toBe('warning');
    expect([...cpu.querySelectorAll('li')].map((l) => l.textContent)).toEqual(['8 cores', 'Load 3.1 · 2.5 · 1.0']);
    const figures = [...screen.getByTestId('health-figures').querySelectorAll('.figure')].map((f) => f.textContent);
    expect(figures).toEqual([
      'Disk free100.0 GB100.0 GB free of 500.0 GB',
      'Running for2 days 5 hlinux 12',
      'Startup items2third-party',
    ]);

    // The system's own pressure wins over the fill, and its label shows.
    await act(async () => {
      shell.update({ healthReport: healthReport({ pressure: 'warning', loadAverage: null, osVersion: null }) });
    });
    const lines = [...screen.getByTestId('memory-card').querySelectorAll('li')].map((l) => l.textContent);
    expect(lines).toEqual(['Memory pressure: Warning']);
    expect(screen.getByTestId('memory-card').querySelector('[role=meter]')?.getAttribute('data-level')).toBe('warning');
    expect([...screen.getByTestId('cpu-card').querySelectorAll('li')].map((l) => l.textContent)).toEqual(['8 cores']);
    expect(screen.getByTestId('health-figures').textContent).not.toContain('linux');
  });

  it('shows the summary with its provider and foot, and a spinner while it is written', async () => {
    const d = deferred<HealthSummary>();
    const b = new FakeBackend().on('health_check', () => healthReport()).on('health_summary', () => d.promise);
    const shell = await mountApp(b);
    await showView(shell, { name: 'health' });
    expect(screen.getByTestId('summary-card').textContent).toBe('In plain wordsWriting a summary on this computer…');
    await act(async () => {
      d.resolve(summary({ provider: 'ollama', model: 'tiny:1b', text: `Memory is tight.\n\n${HOSTILE}` }));
      await flush();
    });
    expect(screen.getByTestId('summary-provider').textContent).toBe('Ollama (local) · tiny:1b');
    expect(screen.getByTestId('summary-text').textContent).toBe(`Memory is tight.\n\n${HOSTILE}`);
    expect(screen.getByTestId('summary-text').querySelector('img')).toBeNull();
    expect(screen.getByTestId('summary-foot').textContent).toBe(
      'Made on this computer from the numbers below; nothing leaves it. AI can get a number wrong: the measured findings below are what counts.',
    );

    // Switching the AI summary off asks again, and the rules say why.
    b.on('health_summary', () => summary());
    await act(async () => {
      shell.updateSettings({ aiSummary: 'off' });
      await flush();
    });
    expect(screen.getByTestId('summary-provider').textContent).toBe('Built-in rules');
    expect(screen.getByTestId('summary-foot').textContent).toBe(
      "Made by Clarn's own rules from the numbers below. AI summary is off in Settings.",
    );
    expect(b.calls.filter((c) => c.cmd === 'health_summary').map((c) => c.args.allowAi)).toEqual([true, false]);
  });

  it('drops the summary card when its only request failed, and shows why in the banner', async () => {
    const b = new FakeBackend()
      .on('health_check', () => healthReport())
      .on('health_summary', () => Promise.reject('no health check yet'));
    await mountApp(b).then((shell) => showView(shell, { name: 'health' }));
    expect(screen.getByTestId('error-banner').textContent).toBe('no health check yet');
    expect(screen.queryByTestId('summary-card')).toBeNull();
    expect(screen.getByTestId('memory-card')).toBeTruthy();
  });

  it('lists the findings with their badges and buttons', async () => {
    const b = new FakeBackend()
      .on('health_check', () => busyReport())
      .on('health_summary', () => summary())
      .on('open_activity_monitor', () => null)
      .on('open_settings_pane', () => Promise.reject('unknown settings page'));
    const shell = await mountApp(b);
    await showView(shell, { name: 'health' });
    const rows = [...screen.getByTestId('health-findings').querySelectorAll('[data-finding]')];
    expect(rows.map((r) => r.getAttribute('data-finding'))).toEqual(['memory', 'disk', 'spotlight', 'startup']);
    const memory = rows[0] as HTMLElement;
    expect(memory.className).toContain('sev-critical');
    expect(within(memory).getByText('Critical').className).toContain('badge');
    // The core's text is shown as text, never as markup.
    expect(within(memory).getByText(HOSTILE).tagName).toBe('P');
    expect(memory.querySelector('img')).toBeNull();
    expect(within(rows[2] as HTMLElement).getByText('Temporary')).toBeTruthy();
    expect(within(rows[1] as HTMLElement).queryByText('Temporary')).toBeNull();
    const buttons = rows.map((r) => [...r.querySelectorAll('button')].map((x) => x.textContent));
    expect(buttons).toEqual([['Open System Monitor'], ['Scan & clean'], [], ['Open Login Items']]);

    await press(within(memory).getByRole('button', { name: 'Open System Monitor' }));
    expect(b.count('open_activity_monitor')).toBe(1);
    await press(within(rows[3] as HTMLElement).getByRole('button', { name: 'Open Login Items' }));
    expect(b.calls.find((c) => c.cmd === 'open_settings_pane')?.args).toEqual({ pane: 'loginItems' });
    expect(screen.getByTestId('error-banner').textContent).toBe('unknown settings page');
    await press(within(rows[1] as HTMLElement).getByRole('button', { name: 'Scan & clean' }));
    expect(shell.get().view).toEqual({ name: 'overview' });
  });

  it('draws both app tables with bars, badges, highlights and the Quit button only where it can act', async () => {
    const b = new FakeBackend().on('health_check', () => busyReport()).on('health_summary', () => summary());
    const shell = await mountApp(b);
    await showView(shell, { name: 'health' });
    const memory = screen.getByTestId('top-memory');
    const heads = [...memory.querySelectorAll('th')];
    expect(heads.map((h) => h.textContent)).toEqual(['App', 'Memory', 'CPU', 'Quit']);
    expect(heads[1].getAttribute('title')).toContain('Memory of all its processes added up');
    expect(heads[2].getAttribute('title')).toContain('% of one core');
    const rows = [...memory.querySelectorAll('tbody tr')] as HTMLElement[];
    expect(rows.map((r) => r.getAttribute('data-app'))).toEqual(['firefox', 'Gradle daemon (java)', 'slack', 'Xorg']);
    expect([...rows[0].querySelectorAll('td')].map((c) => c.textContent)).toEqual([
      'firefox11 processes',
      '3.0 GB',
      '13%',
      '',
    ]);
    expect(rows[0].querySelector('.app-name')?.getAttribute('title')).toBe('/usr/lib/firefox/firefox');
    expect(rows[1].querySelector('.app-name')?.getAttribute('title')).toBe('Gradle daemon (java)');
    expect(rows[1].textContent).toContain('1 process');
    expect(within(rows[3]).getByText('System')).toBeTruthy();
    // Bars measure against the largest row of their own table.
    const width = (r: HTMLElement) => (r.querySelector('.app-bar > span') as HTMLElement).style.width;
    expect(rows.map(width)).toEqual(['100%', '33.3%', '16.3%', '3.9%']);
    // The critical memory finding names firefox.
    expect(rows.map((r) => r.className)).toEqual(['flagged', '', '', '']);
    expect(rows.map((r) => within(r).queryByRole('button')?.textContent ?? null)).toEqual([null, null, 'Quit', null]);

    const cpuRows = [...screen.getByTestId('top-cpu').querySelectorAll('tbody tr')] as HTMLElement[];
    expect(cpuRows.map((r) => [r.getAttribute('data-app'), width(r)])).toEqual([
      ['Gradle daemon (java)', '100%'],
      ['firefox', '13%'],
    ]);
    expect(cpuRows[0].querySelectorAll('td')[2].textContent).toBe('96%');
    expect(shell.get().quitTarget).toBeNull();
  });

  it("shows the user's app and another user's app of one name apart, in both languages", async () => {
    const mine = appUsage('yes', { memory: 3 * MiB, cpu: 300, processes: 3 });
    const roots = appUsage('@0:yes', { name: 'yes', memory: 2 * MiB, cpu: 100, system: true, user: 'root' });
    const hostile = appUsage('@7:yes', { name: 'yes', memory: MiB, cpu: 0, system: true, user: HOSTILE });
    const report = healthReport({ topMemory: [mine, roots, hostile], topCpu: [mine, roots] }, [
      healthFinding('cpu-hog', { severity: 'warning', apps: ['yes'], action: 'activityMonitor' }),
    ]);
    const b = new FakeBackend().on('health_check', () => report).on('health_summary', () => summary());
    await mountApp(b).then((shell) => showView(shell, { name: 'health' }));
    const rows = () => [...screen.getByTestId('top-memory').querySelectorAll('tbody tr')] as HTMLElement[];
    const meta = () => rows().map((r) => r.querySelector('.app-meta')?.textContent);
    expect(rows().map((r) => [r.getAttribute('data-app'), r.querySelector('.app-name')?.textContent])).toEqual([
      ['yes', 'yes'],
      ['@0:yes', 'yes'],
      ['@7:yes', 'yes'],
    ]);
    expect(meta()).toEqual(['3 processes', '1 processSystemrun by root', `1 processSystemrun by ${HOSTILE}`]);
    expect(document.querySelector('.app-owner img')).toBeNull();
    // The finding about the user's burner highlights the user's row only.
    expect(rows().map((r) => r.className)).toEqual(['flagged', '', '']);
    const cpuRows = [...screen.getByTestId('top-cpu').querySelectorAll('tbody tr')] as HTMLElement[];
    expect(cpuRows.map((r) => [r.getAttribute('data-app'), r.className, r.querySelector('.app-meta')?.textContent])).toEqual([
      ['yes', 'flagged', '3 processes'],
      ['@0:yes', '', '1 processSystemrun by root'],
    ]);

    await press(screen.getByRole('button', { name: 'VI' }));
    expect(meta()).toEqual(['3 tiến trình', '1 tiến trìnhHệ thốngdo root chạy', `1 tiến trìnhHệ thốngdo ${HOSTILE} chạy`]);
  });

  it('asks before quitting, with Cancel focused, and shows what the core answered', async () => {
    const b = new FakeBackend()
      .on('health_check', () => busyReport())
      .on('health_summary', () => summary())
      .on('quit_app', () => 'notRunning');
    await mountApp(b).then((shell) => showView(shell, { name: 'health' }));
    await press(screen.getByRole('button', { name: 'Quit' }));
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByRole('heading', { level: 2 }).textContent).toBe('Quit Slack?');
    expect(dialog.textContent).toContain('Clarn asks Slack to quit, like choosing Quit in its menu.');
    expect(document.activeElement?.textContent).toBe('Cancel');
    await press(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(b.count('quit_app')).toBe(0);

    await press(screen.getByRole('button', { name: 'Quit' }));
    await press(within(screen.getByRole('dialog')).getByRole('button', { name: 'Quit' }));
    expect(b.calls.find((c) => c.cmd === 'quit_app')?.args).toEqual({ bundleId: 'com.slack' });
    const note = screen.getByTestId('quit-note');
    expect(note.textContent).toBe("Slack isn't running any more.");
    expect(note.className).toContain('banner-ok');

    // "Check again" clears the note.
    await press(screen.getByTestId('health-check'));
    expect(screen.queryByTestId('quit-note')).toBeNull();
  });

  it('folds the startup items, each with its scope and program, as text', async () => {
    const b = new FakeBackend().on('health_check', () => busyReport()).on('health_summary', () => summary());
    await mountApp(b).then((shell) => showView(shell, { name: 'health' }));
    const section = screen.getByTestId('startup-items');
    expect(section.tagName).toBe('DETAILS');
    expect(section.querySelector('summary')?.textContent).toBe('Show startup items (2)');
    const items = [...section.querySelectorAll('li')].map((li) => li.textContent);
    expect(items).toEqual(['SyncthingAutostart/usr/bin/syncthing serve', `${HOSTILE}Autostart`]);
    expect(section.querySelector('img')).toBeNull();
    // On this platform the button lives on the finding only.
    expect(within(section).queryByRole('button')).toBeNull();
  });

  it('says so when there are no startup items', async () => {
    const b = new FakeBackend().on('health_check', () => healthReport()).on('health_summary', () => summary());
    await mountApp(b).then((shell) => showView(shell, { name: 'health' }));
    const section = screen.getByTestId('startup-items');
    expect(section.querySelector('summary')?.textContent).toBe('Show startup items (0)');
    expect(section.textContent).toContain('No third-party startup items found.');
  });

  it('speaks Vietnamese after the language switch, with the core texts in Vietnamese and a new summary', async () => {
    const b = new FakeBackend()
      .on('health_check', () => busyReport())
      .on('health_summary', (a) => summary({ text: a.lang === 'vi' ? 'Máy ổn.' : 'All fine.' }));
    const shell = await mountApp(b);
    await showView(shell, { name: 'health' });
    await press(screen.getByRole('button', { name: 'VI' }));
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Vì sao máy chậm?');
    expect(screen.getByTestId('summary-text').textContent).toBe('Máy ổn.');
    expect(screen.getByTestId('summary-provider').textContent).toBe('Quy tắc có sẵn');
    const memory = document.querySelector('[data-finding=memory]') as HTMLElement;
    expect(within(memory).getByText('Bộ nhớ (RAM) sắp cạn')).toBeTruthy();
    // An empty Vietnamese text falls back to the English one.
    expect(within(memory).getByText(HOSTILE)).toBeTruthy();
    expect(screen.getByTestId('health-figures').textContent).toContain('2 ngày 5 giờ');
    expect(shell.get().healthSummary?.lang).toBe('vi');
  });
});
