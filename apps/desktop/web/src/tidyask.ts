// What makes writing notes quick on top of the editor: keyboard commands, the slash menu, the
// formatting bubble, table keys and the AI tidy request.
import './md';
import './notes';
import './util';
