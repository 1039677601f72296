// The views of the page, each a value of the current view.
export type ViewName = 'overview' | 'health' | 'uninstall' | 'compress' | 'ports' | 'trash' | 'settings';
export type View = { name: ViewName } | { name: 'category'; key: string };

// The name a view goes by in the usage events: "overview", "category/projects".
export function viewTitle(view: View): string {
  return view.name === 'category' ? `category/${view.key}` : view.name;
}
