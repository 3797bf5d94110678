import { Component, type ComponentChildren } from 'preact';

interface ErrorGuardProps {
  /** What to show instead of the children once one of them has thrown; given the error when a function. */
  fallback: ComponentChildren | ((error: unknown) => ComponentChildren);
  children: ComponentChildren;
}

interface ErrorGuardState {
  failed: boolean;
  error: unknown;
}

/** Keeps a failing view from taking the whole page down; key it to start over for new content. */
export class ErrorGuard extends Component<ErrorGuardProps, ErrorGuardState> {
  override state: ErrorGuardState = { failed: false, error: null };

  static override getDerivedStateFromError(error: unknown): ErrorGuardState {
    return { failed: true, error };
  }

  override componentDidCatch(error: unknown): void {
    console.error('界面出现错误', error);
  }

  override render() {
    if (!this.state.failed) return this.props.children;
    const { fallback } = this.props;
    return typeof fallback === 'function' ? fallback(this.state.error) : fallback;
  }
}
