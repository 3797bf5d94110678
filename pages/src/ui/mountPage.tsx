import '../styles/base.css';
import { render, type ComponentChild } from 'preact';

/** Renders a page's root component into the page's #app element. */
export function mountPage(page: ComponentChild): void {
  const root = document.getElementById('app');
  if (!root) throw new Error('页面缺少 #app 容器');
  render(page, root);
}
