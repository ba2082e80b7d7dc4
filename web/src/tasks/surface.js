// What leaves the tasks, for the page to call itself: the client, the reading of a small file's
// form, and the statistics of the symbol on show (with the sample size below which the test says
// nothing), and the q-values of the tests on show; the series of a period, and the indicators the
// chart draws. In a worker made from these regions the runner starts at once.
const TASKS = Object.freeze({ createTaskClient, fileForm, symbolStats, qValues, errorOf, BIG_TEXT, MW_MIN, periodBars, periodOf, PERIOD_NAME, indicatorOf, afterTurn });

if (typeof document === 'undefined' && typeof WorkerGlobalScope === 'function' && self instanceof WorkerGlobalScope) serveTasks(self, false);
