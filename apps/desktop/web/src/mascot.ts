// The mascot: a small cream-coloured cat with a bell, drawn as inline SVG. The parts live in mascot/.
export { CAT, MOODS, mascotFigure, type Mood } from './mascot/figure';
export { mascotHead, mascotTile, type HeadMood } from './mascot/head';
export { drawMascot, mascotSlots, replayMascot } from './mascot/play';
