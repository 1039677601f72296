import { useEffect, useState } from 'preact/hooks';
import { useShell } from '../../app/context';
import { formatCpu, formatDuration, formatSize, timeAgoShort } from '../../lib/format';
import {
  askQuit,
  barScale,
  cancelQuit,
  checkHealth,
  checkIfNeeded,
  confirmQuit,
  cpuLevel,
  cpuPercent,
  flaggedApps,
  isTemporary,
  memoryFraction,
  memoryLevel,
  PRESSURE_KEYS,
  providerBadge,
  quitNoteText,
  scopeLabel,
  SEVERITY_KEYS,
  summaryFoot,
  systemName,
  type GaugeLevel,
} from './health';
import { localized } from '../../lib/i18n';
import type { AppUsage, HealthFacts, HealthFinding, HealthReport, Severity } from '../../lib/types';
import { ConfirmDialog } from '../../components/Dialog';
import { IconCheck, IconInfo, IconWarning } from '../../components/icons';
import { MonitorButton, PaneButton } from '../../components/SystemButtons';
import './health.css';

// Re-renders once a minute, so that "Checked 5 min ago" keeps telling the truth.
function useMinuteTick(): void {
  const [, setTick] = useState(0);
  useEffect(() => {
    const id = setInterval(() => setTick((n) => n + 1), 60_000);
    return () => clearInterval(id);
  }, []);
}

// "Why is it slow?": the machine's state, what the check found and a summary
// in plain words.
export function HealthView() {
  const { shell, state, t, lang } = useShell();
  const report = state.healthReport;
  const checking = state.healthChecking;
  useMinuteTick();

  useEffect(() => {
    checkIfNeeded(shell);
  }, [shell]);

  const note = state.quitNote ? quitNoteText(t, state.quitNote) : null;
  const intro = t('healthIntro');
  return (
    <div class="view health-view">
      <header class="view-head">
        <div>
          <h1>{t('healthTitle')}</h1>
          <p class="subtitle" data-testid="health-subtitle">
            {report ? `${t('healthChecked', { ago: timeAgoShort(report.facts.collectedAt, lang) })} · ${intro}` : intro}
          </p>
        </div>
        <div class="view-actions">
          <MonitorButton />
          <button
            type="button"
            class="btn btn-primary"
            data-testid="health-check"
            disabled={checking}
            onClick={() => void checkHealth(shell, { clearNote: true })}
          >
            {checking && <span class="spinner" />}
            {t(report ? 'healthCheckAgain' : 'healthCheck')}
          </button>
        </div>
      </header>

      {note && (
        <div class={`banner ${note.warn ? 'banner-warning' : 'banner-ok'}`} data-testid="quit-note" role="status">
          {note.warn ? <IconWarning /> : <IconCheck />}
          <span class="banner-text">{note.text}</span>
        </div>
      )}

      {!report && checking && (
        <section class="card empty-card" data-testid="health-checking">
          <span class="spinner" />
          <p class="muted">{t('healthChecking')}</p>
        </section>
      )}

      {report && <ReportBody report={report} />}

      {state.quitTarget && (
        <ConfirmDialog
          title={t('quitTitle', { app: state.quitTarget.name })}
          cancelLabel={t('cancel')}
          confirmLabel={t('quit')}
          onCancel={() => cancelQuit(shell)}
          onConfirm={() => void confirmQuit(shell)}
        >
          <p>{t('quitBody', { app: state.quitTarget.name })}</p>
        </ConfirmDialog>
      )}
    </div>
  );
}

function ReportBody(props: { report: HealthReport }) {
  const { t } = useShell();
  const { facts, findings } = props.report;
  const flagged = flaggedApps(findings);
  return (
    <>
      <div class="health-gauges">
        <MemoryCard facts={facts} />
        <CpuCard facts={facts} />
      </div>
      <Figures facts={facts} />
      <SummaryCard />
      <FindingsCard findings={findings} />
      <div class="app-tables">
        <AppTable title={t('topMemory')} rows={facts.topMemory} measure="memory" flagged={flagged} testId="top-memory" />
        <AppTable title={t('topCpu')} rows={facts.topCpu} measure="cpu" flagged={flagged} testId="top-cpu" />
      </div>
      <StartupItems facts={facts} />
    </>
  );
}

function OpenLoginItemsButton() {
  const { t } = useShell();
  return <PaneButton pane="loginItems" label={t('openLoginItems')} small />;
}

function Gauge(props: { fraction: number; level: GaugeLevel; label: string }) {
  const pct = Math.round(Math.max(0, Math.min(1, props.fraction)) * 1000) / 10;
  return (
    <div
      class={`bar gauge level-${props.level}`}
      role="meter"
      aria-label={props.label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={pct}
      data-level={props.level}
    >
      <span style={{ width: `${pct}%` }} />
    </div>
  );
}

function MemoryCard(props: { facts: HealthFacts }) {
  const { t } = useShell();
  const f = props.facts;
  return (
    <section class="card" data-testid="memory-card">
      <h2 class="card-title">{t('memory')}</h2>
      <p class="stat">
        {formatSize(f.memUsed)} <span class="stat-unit">{t('memUsedOf', { total: formatSize(f.memTotal) })}</span>
      </p>
      <Gauge fraction={memoryFraction(f)} level={memoryLevel(f)} label={t('memory')} />
      <ul class="gauge-lines">
        {f.pressure && <li>{`${t('pressure')}: ${t(PRESSURE_KEYS[f.pressure] ?? 'pressureNormal')}`}</li>}
        {f.swapUsed > 0 && <li>{t('swapUsed', { size: formatSize(f.swapUsed) })}</li>}
        {typeof f.compressed === 'number' && f.compressed > 0 && (
          <li>{t('compressed', { size: formatSize(f.compressed) })}</li>
        )}
      </ul>
    </section>
  );
}

function CpuCard(props: { facts: HealthFacts }) {
  const { t } = useShell();
  const f = props.facts;
  const cpu = cpuPercent(f);
  const load = f.loadAverage;
  return (
    <section class="card" data-testid="cpu-card">
      <h2 class="card-title">{t('cpu')}</h2>
      <p class="stat">{`${Math.round(cpu)}%`}</p>
      <Gauge fraction={cpu / 100} level={cpuLevel(f)} label={t('cpu')} />
      <ul class="gauge-lines">
        <li>{t('cpuCores', { n: f.cpuCount })}</li>
        {load && (
          <li>{t('cpuLoad', { a: load[0].toFixed(1), b: load[1].toFixed(1), c: load[2].toFixed(1) })}</li>
        )}
      </ul>
    </section>
  );
}

function Figures(props: { facts: HealthFacts }) {
  const { t, lang } = useShell();
  const f = props.facts;
  const disk = f.disk;
  return (
    <div class="health-figures" data-testid="health-figures">
      <section class="card figure">
        <h3 class="figure-label">{t('diskFree')}</h3>
        <p class="figure-value">{formatSize(disk.free)}</p>
        <p class="figure-sub">{t('diskFreeOf', { free: formatSize(disk.free), total: formatSize(disk.total) })}</p>
      </section>
      <section class="card figure">
        <h3 class="figure-label">{t('uptime')}</h3>
        <p class="figure-value">{formatDuration(f.uptimeSecs, lang)}</p>
        {f.osVersion && <p class="figure-sub">{`${systemName(f)} ${f.osVersion}`}</p>}
      </section>
      <section class="card figure">
        <h3 class="figure-label">{t('startupItems')}</h3>
        <p class="figure-value">{f.startupItems.length}</p>
        <p class="figure-sub">{t('startupThirdParty')}</p>
      </section>
    </div>
  );
}

function SummaryCard() {
  const { state, t } = useShell();
  const kept = state.healthSummary;
  // The spinner shows while a summary is written; when the only request
  // failed there is nothing to wait for, and the banner says why.
  if (!kept && !state.summaryLoading) return null;
  const waiting = state.summaryLoading || !kept;
  return (
    <section class="card summary-card" data-testid="summary-card" aria-busy={waiting}>
      <div class="summary-head">
        <h2 class="card-title">{t('aiTitle')}</h2>
        {!waiting && (
          <span class="badge badge-provider" data-testid="summary-provider">
            {providerBadge(t, kept.summary)}
          </span>
        )}
      </div>
      {waiting ? (
        <p class="summary-waiting muted">
          <span class="spinner" />
          {t('aiWriting')}
        </p>
      ) : (
        <>
          <p class="summary-text" data-testid="summary-text">
            {kept.summary.text}
          </p>
          <p class="summary-foot" data-testid="summary-foot">
            {summaryFoot(kept.summary, state.settings)
              .map((k) => t(k))
              .join(' ')}
          </p>
        </>
      )}
    </section>
  );
}

function SeverityIcon(props: { severity: Severity }) {
  if (props.severity === 'critical' || props.severity === 'warning') return <IconWarning size={20} />;
  if (props.severity === 'info') return <IconInfo size={20} />;
  return <IconCheck size={20} />;
}

function FindingsCard(props: { findings: HealthFinding[] }) {
  const { t } = useShell();
  return (
    <section class="card" data-testid="health-findings">
      <h2 class="card-title">{t('findings')}</h2>
      <ul class="health-findings">
        {props.findings.map((f, i) => (
          <FindingRow key={`${f.id}-${i}`} finding={f} />
        ))}
      </ul>
    </section>
  );
}

function FindingRow(props: { finding: HealthFinding }) {
  const { shell, t, lang } = useShell();
  const f = props.finding;
  const severity = SEVERITY_KEYS[f.severity] ? f.severity : 'info';
  return (
    <li class={`health-finding sev-${severity}`} data-finding={f.id}>
      <span class="sev-icon">
        <SeverityIcon severity={severity} />
      </span>
      <div class="health-finding-body">
        <div class="health-finding-head">
          <span class="health-finding-title">{localized(f.title, lang)}</span>
          <span class={`badge sev-badge-${severity}`}>{t(SEVERITY_KEYS[severity])}</span>
          {isTemporary(f) && <span class="badge badge-info">{t('findingTemporary')}</span>}
        </div>
        <p class="health-evidence">{localized(f.evidence, lang)}</p>
        <p class="health-suggestion">{localized(f.suggestion, lang)}</p>
        {(f.action !== null || f.id === 'startup') && (
          <div class="health-finding-actions">
            {f.action === 'activityMonitor' && <MonitorButton small />}
            {f.action === 'clean' && (
              <button type="button" class="btn btn-small" onClick={() => shell.setView({ name: 'overview' })}>
                {t('goClean')}
              </button>
            )}
            {f.id === 'startup' && <OpenLoginItemsButton />}
          </div>
        )}
      </div>
    </li>
  );
}

function AppTable(props: {
  title: string;
  rows: AppUsage[];
  measure: 'memory' | 'cpu';
  flagged: ReadonlySet<string>;
  testId: string;
}) {
  const { shell, t } = useShell();
  const value = (r: AppUsage) => (props.measure === 'memory' ? r.memory : r.cpu);
  const scale = barScale(props.rows, value);
  const canQuit = (r: AppUsage) => r.quittable && !!r.bundleId;
  // The action column takes room only when some row can be asked to quit.
  const actions = props.rows.some(canQuit);
  return (
    <section class="card app-table-card" data-testid={props.testId}>
      <h2 class="card-title">{props.title}</h2>
      <table class={`app-table${actions ? '' : ' no-actions'}`}>
        <thead>
          <tr>
            <th scope="col">{t('colApp')}</th>
            <th scope="col" class="num" title={t('memHint')}>
              {t('colMemory')}
            </th>
            <th scope="col" class="num" title={t('cpuHint')}>
              {t('colCpu')}
            </th>
            <th scope="col" class="act">
              <span class="visually-hidden">{t('quit')}</span>
            </th>
          </tr>
        </thead>
        <tbody>
          {props.rows.map((r) => {
            const share = Math.max(0, Math.min(1, (Number.isFinite(value(r)) ? value(r) : 0) / scale));
            return (
              <tr key={r.key} class={props.flagged.has(r.key) ? 'flagged' : undefined} data-app={r.key}>
                <td class="app-cell">
                  <span class="app-name" title={r.path ?? r.name}>
                    {r.name}
                  </span>
                  <span class="app-meta">
                    {r.processes === 1 ? t('oneProcess') : t('processes', { n: r.processes })}
                    {r.system && <span class="badge badge-info">{t('systemBadge')}</span>}
                    {r.user && <span class="badge badge-info app-owner">{t('appOwner', { user: r.user })}</span>}
                  </span>
                  <span class="app-bar" aria-hidden="true">
                    <span style={{ width: `${Math.round(share * 1000) / 10}%` }} />
                  </span>
                </td>
                <td class="num">{formatSize(r.memory)}</td>
                <td class="num">{formatCpu(r.cpu)}</td>
                <td class="act">
                  {canQuit(r) && (
                    <button type="button" class="btn btn-small" onClick={() => askQuit(shell, r)}>
                      {t('quit')}
                    </button>
                  )}
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </section>
  );
}

function StartupItems(props: { facts: HealthFacts }) {
  const { shell, t } = useShell();
  const items = props.facts.startupItems;
  return (
    <details class="card startup-card" data-testid="startup-items">
      <summary>{t('showStartup', { n: items.length })}</summary>
      {items.length === 0 ? (
        <p class="muted">{t('noStartup')}</p>
      ) : (
        <ul class="startup-list">
          {items.map((item, i) => (
            <li key={`${item.source}-${i}`}>
              <span class="startup-label">{item.label}</span>
              <span class="badge badge-info">{scopeLabel(t, item.scope)}</span>
              {item.program && <span class="path startup-program">{item.program}</span>}
            </li>
          ))}
        </ul>
      )}
      {shell.os !== 'linux' && (
        <div class="startup-actions">
          <OpenLoginItemsButton />
        </div>
      )}
    </details>
  );
}
