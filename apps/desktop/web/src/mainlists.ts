// The main page's lists, asked the moment this small module runs. The page runs it ahead of its other modules, as
// soon as it and the shared module have loaded: with a long history the reminder list takes the longest to come, and
// comes while the rest of the page loads and starts instead of after.
import { appApi } from './util';

/** Asks the back end for every list the main page draws. */
export function fetchLists() {
  // Phone items and devices come with sync; without it the lists are empty.
  return Promise.all([
    appApi.listReminders(), appApi.listNotes(), appApi.listTrash(), appApi.inboxList().catch(() => []),
    appApi.listDevices().catch(() => []), appApi.listAttachments(),
  ]);
}

/** The lists as asked when the page loaded; the page draws its first view from them. */
export const firstLists: ReturnType<typeof fetchLists> = fetchLists();
// A failure is the page's to show when it takes the lists; until then it is not an unhandled one.
firstLists.catch(() => undefined);
