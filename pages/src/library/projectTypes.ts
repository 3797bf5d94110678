import type { CommandResult } from '../bridge';

/** One recording as the library lists it. */
export type ProjectSummary = CommandResult<'list_projects'>[number];
