import type { JSX } from 'preact';

// Line icons drawn for this page: 24-unit grid, current colour.
function Svg(props: { children: JSX.Element | JSX.Element[]; size?: number; title?: string }) {
  const size = props.size ?? 18;
  return (
    <svg
      class="icon"
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width="1.8"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {props.children}
    </svg>
  );
}

type P = { size?: number };

export const IconOverview = (p: P) => (
  <Svg size={p.size}>
    <path d="M4 19a8 8 0 1 1 16 0" />
    <path d="M12 19l4-6" />
    <circle cx="12" cy="19" r="1" />
  </Svg>
);
export const IconHealth = (p: P) => (
  <Svg size={p.size}>
    <path d="M3 12h4l2-5 4 10 2-5h6" />
  </Svg>
);
export const IconUninstall = (p: P) => (
  <Svg size={p.size}>
    <rect x="4" y="4" width="7" height="7" rx="1.5" />
    <rect x="13" y="4" width="7" height="7" rx="1.5" />
    <rect x="4" y="13" width="7" height="7" rx="1.5" />
    <path d="M14 14l5 5M19 14l-5 5" />
  </Svg>
);
export const IconCompress = (p: P) => (
  <Svg size={p.size}>
    <path d="M4 9h5V4M20 9h-5V4M4 15h5v5M20 15h-5v5" />
  </Svg>
);
export const IconPorts = (p: P) => (
  <Svg size={p.size}>
    <path d="M9 3v5M15 3v5" />
    <path d="M6 8h12v3a6 6 0 0 1-12 0z" />
    <path d="M12 17v4" />
  </Svg>
);
export const IconTrash = (p: P) => (
  <Svg size={p.size}>
    <path d="M4 7h16M10 3h4M6 7l1 13h10l1-13" />
    <path d="M10 11v6M14 11v6" />
  </Svg>
);
export const IconSettings = (p: P) => (
  <Svg size={p.size}>
    <circle cx="12" cy="12" r="3" />
    <path d="M12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M4.9 19.1L7 17M17 7l2.1-2.1" />
  </Svg>
);
export const IconClose = (p: P) => (
  <Svg size={p.size}>
    <path d="M6 6l12 12M18 6L6 18" />
  </Svg>
);
export const IconWarning = (p: P) => (
  <Svg size={p.size}>
    <path d="M12 3l10 18H2z" />
    <path d="M12 10v5M12 18v.01" />
  </Svg>
);
export const IconCheck = (p: P) => (
  <Svg size={p.size}>
    <path d="M5 12.5l4.5 4.5L19 7" />
  </Svg>
);
export const IconInfo = (p: P) => (
  <Svg size={p.size}>
    <circle cx="12" cy="12" r="9" />
    <path d="M12 11v6M12 7.5v.01" />
  </Svg>
);
export const IconShield = (p: P) => (
  <Svg size={p.size}>
    <path d="M12 3l8 3v6c0 5-3.5 8-8 9-4.5-1-8-4-8-9V6z" />
    <path d="M8.5 12l2.5 2.5 4.5-5" />
  </Svg>
);

export const IconLock = (p: P) => (
  <Svg size={p.size}>
    <rect x="5" y="11" width="14" height="10" rx="2" />
    <path d="M8 11V8a4 4 0 0 1 8 0v3" />
  </Svg>
);
export const IconGlobe = (p: P) => (
  <Svg size={p.size}>
    <circle cx="12" cy="12" r="9" />
    <path d="M3 12h18M12 3c3 3.5 3 14.5 0 18M12 3c-3 3.5-3 14.5 0 18" />
  </Svg>
);

export const IconVideo = (p: P) => (
  <Svg size={p.size}>
    <rect x="3" y="6" width="13" height="12" rx="2" />
    <path d="M16 10.5l5-3v9l-5-3" />
  </Svg>
);
export const IconPhoto = (p: P) => (
  <Svg size={p.size}>
    <rect x="3" y="5" width="18" height="14" rx="2" />
    <circle cx="8.5" cy="10" r="1.5" />
    <path d="M21 16l-5-5-9 8" />
  </Svg>
);

// One icon per finding category; an unknown key uses the folder.
const CATEGORY_ICONS: Record<string, (p: P) => JSX.Element> = {
  dev_caches: (p) => (
    <Svg size={p.size}>
      <path d="M8 7l-5 5 5 5M16 7l5 5-5 5" />
    </Svg>
  ),
  simulators: (p) => (
    <Svg size={p.size}>
      <rect x="7" y="2.5" width="10" height="19" rx="2" />
      <path d="M11 18.5h2" />
    </Svg>
  ),
  projects: (p) => <IconFolder size={p.size} />,
  apps: (p) => (
    <Svg size={p.size}>
      <rect x="4" y="4" width="7" height="7" rx="1.5" />
      <rect x="13" y="4" width="7" height="7" rx="1.5" />
      <rect x="4" y="13" width="7" height="7" rx="1.5" />
      <rect x="13" y="13" width="7" height="7" rx="1.5" />
    </Svg>
  ),
  leftovers: (p) => (
    <Svg size={p.size}>
      <path d="M3 8l9-4 9 4v9l-9 4-9-4z" />
      <path d="M3 8l9 4 9-4M12 12v9" />
    </Svg>
  ),
  app_caches: (p) => (
    <Svg size={p.size}>
      <path d="M12 3l9 5-9 5-9-5z" />
      <path d="M3 12.5l9 5 9-5M3 16.5l9 5 9-5" />
    </Svg>
  ),
  browser_caches: IconGlobe,
  temp_files: (p) => (
    <Svg size={p.size}>
      <circle cx="12" cy="12" r="9" />
      <path d="M12 7v5l3 2" />
    </Svg>
  ),
  large_files: (p) => (
    <Svg size={p.size}>
      <path d="M6 3h8l4 4v14H6z" />
      <path d="M14 3v4h4M9 12h6M9 16h6" />
    </Svg>
  ),
  downloads: (p) => (
    <Svg size={p.size}>
      <path d="M12 4v11M7 10l5 5 5-5M5 20h14" />
    </Svg>
  ),
  packages: (p) => (
    <Svg size={p.size}>
      <path d="M4 7l8-4 8 4v10l-8 4-8-4z" />
      <path d="M4 7l8 4 8-4M12 11v10M8 5l8 4" />
    </Svg>
  ),
  system: (p) => (
    <Svg size={p.size}>
      <rect x="3" y="6" width="18" height="12" rx="2" />
      <path d="M7 14h.01M11 14h6" />
    </Svg>
  ),
};

export function IconFolder(p: P) {
  return (
    <Svg size={p.size}>
      <path d="M3 6.5A1.5 1.5 0 0 1 4.5 5H9l2 2.5h8.5A1.5 1.5 0 0 1 21 9v9.5a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18.5z" />
    </Svg>
  );
}

export function CategoryIcon(props: { category: string; size?: number }) {
  const Icon = CATEGORY_ICONS[props.category] ?? IconFolder;
  return <Icon size={props.size} />;
}

// One icon per kind of Trash item; an unknown kind uses the document.
const KIND_ICONS: Record<string, (p: P) => JSX.Element> = {
  file: (p) => (
    <Svg size={p.size}>
      <path d="M6 3h8l4 4v14H6z" />
      <path d="M14 3v4h4" />
    </Svg>
  ),
  folder: (p) => <IconFolder size={p.size} />,
  app: CATEGORY_ICONS.apps,
  link: (p) => (
    <Svg size={p.size}>
      <path d="M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1" />
      <path d="M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1" />
    </Svg>
  ),
};

export function KindIcon(props: { kind: string; size?: number }) {
  const Icon = KIND_ICONS[props.kind] ?? KIND_ICONS.file;
  return <Icon size={props.size} />;
}
