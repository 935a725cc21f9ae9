/*
 * Runs three jobs through CWorkerThread and checks what comes back: a returned number with no
 * error text, a CCmdError's own text, or the fixed text "Software error" for any other exception,
 * with Result() giving -1 in both failure rows.
 */
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>

#include "scsi/CmdError.h"
#include "ui/WorkerThread.h"

namespace {

TEST(WorkerThreadTest, ResultsAndFailuresComeBackAsValuesAndTexts) {
    struct Row {
        const char* name;
        std::function<int()> job;
        int result;
        std::optional<std::string> error;
    };
    const std::vector<Row> rows = {
        {"result", [] { return 5; }, 5, std::nullopt},
        {"command error", []() -> int { throw CCmdError(std::string("Scanner said no")); }, -1,
         "Scanner said no"},
        {"other exception", []() -> int { throw std::runtime_error("boom"); }, -1,
         "Software error"},
    };
    for (const Row& row : rows) {
        // A fresh worker for each row, so each row starts from a newly built object.
        CWorkerThread worker;
        ASSERT_TRUE(worker.Start(row.job)) << row.name;
        worker.Join();
        EXPECT_TRUE(worker.IsDone()) << row.name;
        EXPECT_EQ(worker.Result(), row.result) << row.name;
        EXPECT_EQ(worker.ErrorText(), row.error) << row.name;
    }
}

} // namespace
