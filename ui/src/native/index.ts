// The interface's one door to the native core: a typed wrapper for every
// command the page calls, the channel a streamed call answers on, and how a
// rejection reads. Everything native goes through here.
export { Channel } from "./bridge";
export * from "./commands";
export { present } from "./present";
export { readRejection, type AppError, type Rejection } from "./rejection";
