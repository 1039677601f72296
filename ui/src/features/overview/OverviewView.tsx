import { useShell } from '../../app/context';
import { countText, formatSecs, formatSize, timeAgoShort } from '../../lib/format';
import { scanErrors } from './scanErrors';
import { categorySums } from './selection';
import { categoryLabel, RISKS, scannerLabel } from '../../lib/tables';
import type { Risk } from '../../lib/types';
import { CategoryIcon, IconCheck } from '../../components/icons';
import { RiskBar, RiskDot } from '../../components/RiskBar';
import { SelectionBar } from './SelectionBar';

// The head of the overview: what the last scan was, the Scan button and the
// progress of a running scan.
export function OverviewView() {
  const { shell, state, t, lang } = useShell();
  const { scan, progress, info } = state;
  const subtitle = scan
    ? t('scannedAgo', { ago: timeAgoShort(scan.scannedAt, lang), secs: formatSecs(scan.durationMs) })
    : t('notScanned');
  const fraction = progress.total > 0 ? Math.min(1, progress.done / progress.total) : 0;
  return (
    <div class="view overview-view">
      <header class="view-head">
        <div>
          <h1>{t('overview')}</h1>
          <p class="subtitle" data-testid="scan-subtitle">
            {subtitle}
          </p>
        </div>
        <div class="view-actions">
          {progress.running ? (
            <button type="button" class="btn" onClick={() => shell.cancelScan()}>
              {t('cancel')}
            </button>
          ) : (
            <button
              type="button"
              class="btn btn-primary"
              data-testid="scan-button"
              disabled={!info}
              onClick={() => void shell.startScan()}
            >
              {scan ? t('scanAgain') : t('scan')}
            </button>
          )}
        </div>
      </header>

      <div class="card-pair">
        <DiskCard />
        <ReclaimCard />
      </div>

      {progress.running && (
        <section class="card scan-progress" data-testid="scan-progress" aria-live="polite">
          <div class="card-row">
            <h2 class="card-title">{t('scanning')}</h2>
            <span class="muted">{t('progressOf', { done: progress.done, total: progress.total })}</span>
          </div>
          <div class="bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(fraction * 100)}>
            <span style={{ width: `${fraction * 100}%` }} />
          </div>
          <ul class="scanner-lines">
            {(info?.scanners ?? []).map((s) => {
              const entry = progress.entries[s.key];
              return (
                <li key={s.key} class={`scanner-line state-${entry?.state ?? 'idle'}`}>
                  <span class="scanner-mark">
                    {entry?.state === 'done' ? <IconCheck size={16} /> : entry ? <span class="spinner" /> : <span class="idle-dot" />}
                  </span>
                  <span class="scanner-label">{scannerLabel(s.key, s.label, lang)}</span>
                  {entry?.state === 'done' && (
                    <span class="muted scanner-result">
                      {entry.items === 1 ? t('oneItem') : t('items', { n: entry.items })} · {formatSize(entry.bytes)}
                    </span>
                  )}
                </li>
              );
            })}
          </ul>
        </section>
      )}

      {!scan && !progress.running && (
        <section class="card hero" data-testid="scan-hero">
          <h2>{t('scanCta')}</h2>
          <p class="muted">{t('scanIntro')}</p>
          <button type="button" class="btn btn-primary btn-large" disabled={!info} onClick={() => void shell.startScan()}>
            {t('scan')}
          </button>
        </section>
      )}

      {scan && <ScanErrorCards />}

      {scan && <CategoryGrid />}
      {scan && <SelectionBar />}
    </div>
  );
}

// The mounts the scan left out because they did not answer, under a
// heading of their own, and the scanners' problems apart.
function ScanErrorCards() {
  const { state, t } = useShell();
  if (!state.scan) return null;
  const { leftOut, problems } = scanErrors(state.scan, state.info?.home ?? state.scan.home, state.info?.realHome ?? null);
  return (
    <>
      {leftOut.length > 0 && (
        <section class="card card-warning" data-testid="scan-left-out">
          <h2 class="card-title">{t('scanLeftOutTitle')}</h2>
          <p class="muted">{t('scanLeftOutHint')}</p>
          <ul>
            {leftOut.map((p, i) => (
              <li key={i} class="path">
                {p}
              </li>
            ))}
          </ul>
        </section>
      )}
      {problems.length > 0 && (
        <section class="card card-warning" data-testid="scan-errors">
          <h2 class="card-title">{t('errorsTitle')}</h2>
          <ul>
            {problems.map((e, i) => (
              <li key={i}>{e}</li>
            ))}
          </ul>
        </section>
      )}
    </>
  );
}

function DiskCard() {
  const { state, t } = useShell();
  const disk = state.scan?.disk ?? state.info?.disk ?? null;
  const has = !!disk && disk.total > 0;
  // Filled as `df` counts "Use%": used of what the user can reach (used and
  // free together), so space kept back for the administrator shows as
  // neither.
  const reach = disk ? disk.used + disk.free : 0;
  const usedPercent = reach > 0 ? Math.min(100, (disk!.used / reach) * 100) : 0;
  return (
    <section class="card stat-card" data-testid="disk-card">
      <h2 class="card-title">{t('disk')}</h2>
      {has ? (
        <>
          <p class="stat">
            {formatSize(disk.free)} <span class="stat-unit">{t('gbFree')}</span>
          </p>
          <div class="bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(usedPercent)}>
            <span style={{ width: `${usedPercent}%` }} />
          </div>
          <p class="muted small">
            {t('diskUsed', { used: formatSize(disk.used) })} · {t('diskFreeOf', { free: formatSize(disk.free), total: formatSize(disk.total) })}
          </p>
        </>
      ) : (
        <p class="stat">—</p>
      )}
    </section>
  );
}

const CLEANABLE: Risk[] = ['safe', 'review', 'careful'];

function ReclaimCard() {
  const { state, t, lang } = useShell();
  const totals = state.scan?.totals ?? null;
  return (
    <section class="card stat-card" data-testid="reclaim-card" title={t('reclaimableHint')}>
      <h2 class="card-title">{t('reclaimable')}</h2>
      <p class="stat" data-testid="reclaimable">
        {totals ? formatSize(totals.reclaimable) : '—'}
      </p>
      {totals && (
        <>
          <RiskBar sizes={totals} order={CLEANABLE} lang={lang} />
          <ul class="legend">
            {CLEANABLE.map((r) => (
              <li key={r}>
                <RiskDot risk={r} />
                <span>{RISKS[r].label[lang]}</span>
                <span class="muted">{formatSize(totals[r])}</span>
              </li>
            ))}
          </ul>
        </>
      )}
    </section>
  );
}

function CategoryGrid() {
  const { shell, state, t, lang } = useShell();
  const sums = categorySums(state.scan?.findings ?? []);
  if (sums.length === 0) {
    return (
      <section class="card empty-card" data-testid="no-findings">
        <p class="muted">{t('noFindings')}</p>
      </section>
    );
  }
  return (
    <section class="category-grid" data-testid="category-grid">
      {sums.map((c) => (
        <button
          key={c.key}
          type="button"
          class="card category-card"
          data-category={c.key}
          onClick={() => shell.setView({ name: 'category', key: c.key })}
        >
          <span class="category-card-head">
            <span class="category-icon">
              <CategoryIcon category={c.key} size={22} />
            </span>
            <span class="category-size">{formatSize(c.size)}</span>
          </span>
          <span class="category-label">{categoryLabel(c.key, lang)}</span>
          <span class="muted small">{countText(t, c.count)}</span>
          <RiskBar sizes={c.risks} lang={lang} small />
        </button>
      ))}
    </section>
  );
}
