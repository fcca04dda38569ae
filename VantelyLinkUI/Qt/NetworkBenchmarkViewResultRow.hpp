#pragma once

#include <QtWidgets/QWidget>

namespace vantely {

class LinkSymbolLabel;
class NetworkBenchmarkResult;
class VantelyFormText;

/// One result on the benchmark screen, followed by its divider: the path and
/// status, then the speeds, idle and loaded round trips, routing and error,
/// each line present only when the result gives it a value.
class NetworkBenchmarkViewResultRow final : public QWidget {
public:
    /// Between the lines of the result.
    static constexpr int lineSpacing = 5;

    explicit NetworkBenchmarkViewResultRow(QWidget* parent = nullptr);

    /// Shows `result` in the existing lines.
    void display(const NetworkBenchmarkResult& result);

private:
    VantelyFormText* path_;
    LinkSymbolLabel* passed_;
    LinkSymbolLabel* unpassed_;
    VantelyFormText* speeds_;
    VantelyFormText* idle_;
    VantelyFormText* loadedUpload_;
    VantelyFormText* loadedDownload_;
    VantelyFormText* routing_;
    VantelyFormText* error_;
};

}  // namespace vantely
