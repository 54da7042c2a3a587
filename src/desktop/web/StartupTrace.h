/* The cold-start trace (MIRN_STARTUP_TRACE): a script that waits for the client page's mark of its
 * first library frame and answers "<when the page began, ms since the epoch> <ms from then to the
 * mark>", or "" when the mark does not come within 20 s. Plain C, so the bare window of the
 * benchmark asks the same.
 */
#ifndef MIRN_STARTUP_TRACE_H
#define MIRN_STARTUP_TRACE_H

#define MIRN_LIBRARY_PAINTED_SCRIPT                                                                \
    "for (let waited = 0; waited < 20000; waited += 20) {"                                         \
    "  const mark = performance.getEntriesByName('mirn:library-painted')[0];"                      \
    "  if (mark) return `${performance.timeOrigin.toFixed(0)} ${mark.startTime.toFixed(0)}`;"      \
    "  await new Promise((done) => setTimeout(done, 20));"                                         \
    "}"                                                                                            \
    "return '';"

#endif
