import { Component, type JSX } from 'preact';
import { mediaUrl, PROJECT_FILES } from '../bridge';
import { formatDate, formatDuration } from '../lib/state/format';
import type { ProjectSummary } from './projectTypes';
import { RenameField } from './RenameField';

/** What a card can ask of the page; one object for all cards, so that it never changes. */
export interface CardActions {
  open: (project: ProjectSummary) => void;
  toggleSelected: (id: string) => void;
  beginRename: (id: string) => void;
  commitRename: (project: ProjectSummary, text: string) => void;
  cancelRename: () => void;
  remove: (project: ProjectSummary) => void;
  openMenu: (project: ProjectSummary) => void;
}

interface ProjectCardProps {
  project: ProjectSummary;
  batchMode: boolean;
  selected: boolean;
  renaming: boolean;
  /** Deleting or a file operation is running. */
  locked: boolean;
  /** Which list this card comes from: a picture that was missing is tried again with a newer one. */
  listGeneration: number;
  actions: CardActions;
}

function metaLine(project: ProjectSummary): string {
  const parts = [formatDate(project.createdAt), `${project.width}×${project.height}`].filter(Boolean);
  if (project.hasAudio) parts.push('有声音');
  return parts.join(' · ');
}

function sameProps(a: ProjectCardProps, b: ProjectCardProps): boolean {
  return (
    a.project === b.project &&
    a.batchMode === b.batchMode &&
    a.selected === b.selected &&
    a.renaming === b.renaming &&
    a.locked === b.locked &&
    a.listGeneration === b.listGeneration &&
    a.actions === b.actions
  );
}

interface ProjectCardState {
  /** The list in which the thumbnail failed to load, if it did. */
  thumbnailFailedIn: number | null;
}

/**
 * One recording in the grid. A long library renders hundreds of these at once, so a card is one
 * plain component that renders again only when its own props change, and calls nothing itself.
 */
export class ProjectCard extends Component<ProjectCardProps, ProjectCardState> {
  override state: ProjectCardState = { thumbnailFailedIn: null };

  override shouldComponentUpdate(next: ProjectCardProps, nextState: ProjectCardState): boolean {
    return !sameProps(this.props, next) || nextState.thumbnailFailedIn !== this.state.thumbnailFailedIn;
  }

  private readonly onContextMenu = (event: JSX.TargetedMouseEvent<HTMLElement>) => {
    const target = event.target instanceof Element ? event.target : null;
    // The title field keeps the webview's own editing menu.
    if (target?.closest('.project-card__rename')) return;
    event.preventDefault();
    if (target?.closest('.project-card__check')) return;
    this.props.actions.openMenu(this.props.project);
  };

  // The thumbnail is written a moment after the recording is listed, so a failure is only
  // believed until the next list arrives.
  private readonly onThumbnailError = () => this.setState({ thumbnailFailedIn: this.props.listGeneration });

  private readonly onOpen = () => this.props.actions.open(this.props.project);
  private readonly onToggle = () => this.props.actions.toggleSelected(this.props.project.id);
  private readonly onRename = () => this.props.actions.beginRename(this.props.project.id);
  private readonly onCommitRename = (text: string) => this.props.actions.commitRename(this.props.project, text);
  private readonly onRemove = () => this.props.actions.remove(this.props.project);

  override render() {
    const { project, batchMode, selected, renaming, locked, listGeneration, actions } = this.props;
    const { title } = project;
    return (
      <article
        class={selected ? 'project-card project-card--selected' : 'project-card'}
        data-project-id={project.id}
        onContextMenu={this.onContextMenu}
      >
        <div class="project-card__media">
          <button type="button" class="project-card__thumb" aria-label={`编辑 ${title}`} disabled={locked} onClick={this.onOpen}>
            {this.state.thumbnailFailedIn !== listGeneration && (
              <img
                class="project-card__image"
                src={mediaUrl(project.id, PROJECT_FILES.thumbnail)}
                alt=""
                loading="lazy"
                decoding="async"
                onError={this.onThumbnailError}
              />
            )}
            <span class="project-card__play" aria-hidden="true">
              播放
            </span>
            <span class="vn-badge project-card__duration">{formatDuration(project.durationSecs)}</span>
          </button>
          {batchMode && (
            <input
              type="checkbox"
              class="project-card__check library-checkbox"
              checked={selected}
              disabled={locked}
              title={selected ? '取消选择此录制' : '选择此录制'}
              aria-label={`选择 ${title}`}
              onChange={this.onToggle}
            />
          )}
        </div>
        <div class="project-card__body">
          {renaming ? (
            <RenameField title={title} onCommit={this.onCommitRename} onCancel={actions.cancelRename} />
          ) : (
            <div class="project-card__title" title={title}>
              {title}
            </div>
          )}
          <div class="project-card__meta">{metaLine(project)}</div>
          <div class="project-card__actions">
            <button type="button" class="vn-button vn-button--small" disabled={locked} onClick={this.onRename}>
              重命名
            </button>
            <button
              type="button"
              class="vn-button vn-button--small vn-button--danger"
              disabled={locked}
              onClick={this.onRemove}
            >
              删除
            </button>
          </div>
        </div>
      </article>
    );
  }
}
