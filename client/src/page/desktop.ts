// The window's bridge as the page sees it (see bridge/bridge.ts), absent in a plain browser.
import type { MirnDesktop } from '../bridge/bridge';

export function desktop(): MirnDesktop | undefined {
  return (window as Window & { MirnDesktop?: MirnDesktop }).MirnDesktop;
}
