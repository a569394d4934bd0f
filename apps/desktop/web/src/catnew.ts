// Pieces the main page and the note window share around notes and categories: the inline input for
// a new category or folder, table-block actions, the picture viewer and the reminder-time pop-up.
import './md';
import './notes';
import './parse';
import './tidyask';
import './util';
