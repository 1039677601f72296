import type { Translate } from '../lib/i18n';
import { formatSize } from '../lib/format';
import type { Lang } from '../lib/i18n';
import { riskBar } from './riskBar';
import { RISKS } from '../lib/tables';
import type { Risk } from '../lib/types';

// A stacked bar of risk classes; each part's tooltip names its class and size.
export function RiskBar(props: { sizes: Partial<Record<Risk, number>>; order?: Risk[]; lang: Lang; small?: boolean }) {
  const parts = riskBar(props.sizes, props.order);
  return (
    <div class={`risk-bar${props.small ? ' risk-bar-small' : ''}`} data-testid="risk-bar">
      {parts.map((p) => (
        <span
          key={p.risk}
          class={`risk-part risk-${p.risk}`}
          style={{ width: `${p.width}%` }}
          title={`${RISKS[p.risk].label[props.lang]}: ${formatSize(p.size)}`}
        />
      ))}
    </div>
  );
}

export function RiskBadge(props: { risk: Risk; lang: Lang }) {
  const r = RISKS[props.risk];
  if (!r) return null;
  return (
    <span class={`badge badge-${props.risk}`} title={r.hint[props.lang]}>
      {r.label[props.lang]}
    </span>
  );
}

export function RiskDot(props: { risk: Risk }) {
  return <span class={`risk-dot risk-${props.risk}`} aria-hidden="true" />;
}

export type { Translate };
