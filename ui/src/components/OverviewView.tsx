import { useShell } from '../context';
import { formatSecs, formatSize, timeAgoShort } from '../format';
import { scannerLabel } from '../tables';
import { IconCheck } from './icons';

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

      {scan && scan.errors.length > 0 && (
        <section class="card card-warning">
          <h2 class="card-title">{t('errorsTitle')}</h2>
          <ul>
            {scan.errors.map((e, i) => (
              <li key={i}>{e}</li>
            ))}
          </ul>
        </section>
      )}
    </div>
  );
}
