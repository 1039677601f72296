import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { useShell } from '../../app/context';
import type { TextKey } from '../../lib/i18n';
import { commitNumber, RANGES, rootsWith, shownRoots, type NumberField, type Settings } from '../../lib/settings';
import type { AnalyticsState } from '../../lib/types';
import { IconShield } from '../../components/icons';

function Card(props: { title: ComponentChildren; children: ComponentChildren; testid?: string }) {
  return (
    <section class="card settings-card" data-testid={props.testid}>
      <h2 class="card-title">{props.title}</h2>
      {props.children}
    </section>
  );
}

// A row of buttons of which exactly one is pressed.
function Choice<T extends string>(props: {
  label: string;
  value: T;
  options: Array<{ value: T; label: string }>;
  onChange: (value: T) => void;
  disabled?: boolean;
}) {
  return (
    <div class="segmented" role="group" aria-label={props.label}>
      {props.options.map((o) => (
        <button
          key={o.value}
          type="button"
          aria-pressed={props.value === o.value}
          disabled={props.disabled}
          onClick={() => props.onChange(o.value)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

function NumberSetting(props: { field: NumberField; label: TextKey; unit: TextKey; help: TextKey }) {
  const { shell, state, t } = useShell();
  const value = state.settings[props.field];
  const [text, setText] = useState(String(value));
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => setText(String(value)), [value]);
  const commit = () => {
    const next = commitNumber(props.field, text, value, field.current?.validity?.badInput ?? false);
    setText(String(next));
    if (next !== value) shell.updateSettings({ [props.field]: next } as Partial<Settings>);
  };
  const id = `setting-${props.field}`;
  const range = RANGES[props.field];
  return (
    <div class="field-row">
      <label for={id} class="field-label">
        {t(props.label)}
      </label>
      <div class="field-input">
        <input
          ref={field}
          id={id}
          type="number"
          inputMode="numeric"
          min={range.min}
          max={range.max}
          step={1}
          value={text}
          onInput={(e) => setText((e.currentTarget as HTMLInputElement).value)}
          onBlur={commit}
          onKeyDown={(e) => {
            if (e.key === 'Enter') commit();
          }}
        />
        <span class="field-unit">{t(props.unit)}</span>
      </div>
      <p class="help">{t(props.help)}</p>
    </div>
  );
}

function AnalyticsCard() {
  const { shell, t } = useShell();
  const [state, setState] = useState<AnalyticsState | null>(null);
  useEffect(() => {
    let live = true;
    shell.api.analyticsState().then(
      (s) => live && setState(s),
      (e) => live && shell.showError(e),
    );
    return () => {
      live = false;
    };
  }, [shell]);
  if (!state) return null;
  const set = (enabled: boolean) => {
    shell.api.analyticsSet(enabled).then(setState, (e) => shell.showError(e));
  };
  return (
    <Card title={t('analyticsLabel')} testid="analytics-card">
      <Choice
        label={t('analyticsLabel')}
        value={state.enabled ? 'on' : 'off'}
        options={[
          { value: 'on', label: t('analyticsOn') },
          { value: 'off', label: t('analyticsOff') },
        ]}
        onChange={(v) => set(v === 'on')}
      />
      <p class="help">{t('analyticsHelp')}</p>
      {!state.available && <p class="note">{t('analyticsUnavailable')}</p>}
    </Card>
  );
}

function RootsCard() {
  const { shell, state, t } = useShell();
  const roots = state.settings.roots;
  const defaults = state.info?.defaults.roots ?? null;
  const shown = shownRoots(roots, defaults) ?? [];
  const [input, setInput] = useState('');
  const [invalid, setInvalid] = useState<string | null>(null);
  const add = async () => {
    const typed = input;
    const trimmed = typed.trim();
    if (trimmed === '') return;
    let answer: string | null = null;
    try {
      answer = await shell.api.checkRoot(trimmed);
    } catch {
      answer = null;
    }
    if (answer === null || answer === undefined) {
      setInvalid(typed);
      return;
    }
    setInvalid(null);
    setInput('');
    // Read again: the list may have changed while the core was asked.
    const latest = shell.get();
    const current = shownRoots(latest.settings.roots, latest.info?.defaults.roots ?? null) ?? [];
    if (!current.includes(trimmed)) shell.updateSettings({ roots: rootsWith(current, trimmed) });
  };
  const removeAt = (index: number) => {
    const list = [...shown];
    list.splice(index, 1);
    shell.updateSettings({ roots: list });
  };
  // An empty list always says what the next scan does: with an emptied
  // list the core falls back to its defaults, and without a stored list
  // the defaults themselves may be empty in a home that has none of them.
  const emptyNote = shown.length > 0 ? null : roots !== null ? 'rootsNone' : defaults !== null ? 'rootsNoDefaults' : null;
  return (
    <Card title={t('rootsLabel')} testid="roots-card">
      <p class="help">{t('rootsHelp')}</p>
      {shown.length > 0 ? (
        <ul class="roots">
          {shown.map((r, i) => (
            <li key={`${i}:${r}`}>
              <span class="path">{r}</span>
              <button type="button" class="btn btn-small" onClick={() => removeAt(i)}>
                {t('remove')}
              </button>
            </li>
          ))}
        </ul>
      ) : (
        emptyNote && (
          <p class="note" data-testid="roots-empty">
            {t(emptyNote)}
          </p>
        )
      )}
      <div class="roots-add">
        <input
          type="text"
          aria-label={t('rootsLabel')}
          placeholder={t('rootsPlaceholder')}
          value={input}
          onInput={(e) => setInput((e.currentTarget as HTMLInputElement).value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && state.info) void add();
          }}
        />
        {/* Adding to the defaults needs them: the core names them first. */}
        <button type="button" class="btn" disabled={input.trim() === '' || !state.info} onClick={() => void add()}>
          {t('rootsAdd')}
        </button>
        {roots !== null && (
          <button type="button" class="btn btn-ghost" onClick={() => shell.updateSettings({ roots: null })}>
            {t('rootsReset')}
          </button>
        )}
      </div>
      {invalid !== null && (
        <p class="field-error" role="alert">
          {t('rootsInvalid', { path: invalid })}
        </p>
      )}
    </Card>
  );
}

export function SettingsView() {
  const { shell, state, t } = useShell();
  const s = state.settings;
  const systemName = shell.systemLang === 'vi' ? 'Tiếng Việt' : 'English';
  return (
    <div class="view settings-view">
      <header class="view-head">
        <div>
          <h1>{t('settings')}</h1>
          <p class="subtitle">{t('settingsIntro')}</p>
        </div>
      </header>
      <div class="settings-grid">
        <Card title={t('language')} testid="language-card">
          <Choice
            label={t('language')}
            value={s.lang}
            options={[
              { value: 'auto', label: t('langAuto', { lang: systemName }) },
              { value: 'en', label: 'English' },
              { value: 'vi', label: 'Tiếng Việt' },
            ]}
            onChange={(lang) => shell.updateSettings({ lang })}
          />
          <h3 class="card-subtitle">{t('theme')}</h3>
          <Choice
            label={t('theme')}
            value={s.theme}
            options={[
              { value: 'system', label: t('themeSystem') },
              { value: 'light', label: t('themeLight') },
              { value: 'dark', label: t('themeDark') },
            ]}
            onChange={(theme) => shell.updateSettings({ theme })}
          />
        </Card>
        <Card title={t('aiLabel')} testid="ai-card">
          <Choice
            label={t('aiLabel')}
            value={s.aiSummary}
            options={[
              { value: 'auto', label: t('aiAuto') },
              { value: 'off', label: t('aiOff') },
            ]}
            onChange={(aiSummary) => shell.updateSettings({ aiSummary })}
          />
          <p class="help">{t('aiHelp')}</p>
        </Card>
        <AnalyticsCard />
        <Card title={t('scan')} testid="numbers-card">
          <NumberSetting field="days" label="daysLabel" unit="daysUnit" help="daysHelp" />
          <NumberSetting field="minMb" label="minSizeLabel" unit="mb" help="minSizeHelp" />
          <NumberSetting field="largeMb" label="largeLabel" unit="mb" help="largeHelp" />
        </Card>
        <RootsCard />
        <Card
          title={
            <>
              <IconShield /> {t('safetyTitle')}
            </>
          }
          testid="safety-card"
        >
          <ul class="safety">
            {(['safety1', 'safety2', 'safety3', 'safety4', 'safety5'] as const).map((k) => (
              <li key={k}>{t(k)}</li>
            ))}
          </ul>
          <p class="version">{t('version', { v: state.info?.version ?? '' })}</p>
        </Card>
      </div>
    </div>
  );
}
