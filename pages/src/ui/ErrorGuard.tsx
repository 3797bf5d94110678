import { Component, type ComponentChildren } from 'preact';

interface ErrorGuardProps {
  /** What to show instead of the children once one of them has thrown. */
  fallback: ComponentChildren;
  children: ComponentChildren;
}

interface ErrorGuardState {
  failed: boolean;
}

/** Keeps a failing view from taking the whole page down; key it to start over for new content. */
export class ErrorGuard extends Component<ErrorGuardProps, ErrorGuardState> {
  override state: ErrorGuardState = { failed: false };

  static override getDerivedStateFromError(): ErrorGuardState {
    return { failed: true };
  }

  override componentDidCatch(error: unknown): void {
    console.error('界面出现错误', error);
  }

  override render() {
    return this.state.failed ? this.props.fallback : this.props.children;
  }
}
