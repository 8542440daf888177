#pragma once
// The world of a reporter test: vyx-server (log service and object store) on loopback with a known store
// key, a log directory and a private data folder in a scratch folder, a UTC+8 zone, a settable clock,
// and helpers to script the service, read what reached it and wait for a reporter on its task.
#include <gtest/gtest.h>
#include <httplib.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "cloud/im_channel.h"
#include "platform/http/http_transfer.h"
#include "report/logupload/logupload_test_util.h"
#include "runtime/sdk/ac_closure.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/task/xp_task_base.h"
#include "server/object_store.h"
#include "server/server_process_test_util.h"
#include "testing/build_tree.h"

namespace korvane::av::logreport::testing {

inline constexpr const char* kStoreKey = "log-test-store-key";
inline constexpr uint64_t kStart = 1600000000;  // 2020-09-13 20:26:40 at UTC+8

class ReporterEnv {
public:
    ReporterEnv() : server(VYX_SERVER_BIN, {"--store-key", kStoreKey}) {
        SetZone("<+08>-8");
        setenv("VYX_DATA_DIR", (dir / "data").c_str(), 1);
        setenv("VYX_LOG_HOST", Authority().c_str(), 1);
        setenv("VYX_LOG_S3_HOST", Authority().c_str(), 1);
        setenv("VYX_LOG_S3_TEST_HOST", ("localhost:" + std::to_string(server.appPort)).c_str(), 1);
        setenv("VYX_LOG_UPLOAD_HOSTS", Authority().c_str(), 1);
        IMChannel::s_CustomHost.clear();
        IMChannel::s_CustomACCHost.clear();
        IMChannel::s_CustomAccDomainLogReportHost.clear();
        LogWriter* writer = LogWriter::GetInstance();
        writer->SetLogPath((dir / "logs").c_str());
        writer->SetLogLevel(LOG_LEVEL_INFO, LOG_LEVEL_ERROR);
        writer->EnableWriteLog(true);
        logDir = writer->GetLogFileDir();
    }

    std::string Authority() const { return "127.0.0.1:" + std::to_string(server.appPort); }
    std::string Url(const std::string& path) const { return "https://" + Authority() + path; }
    static std::string Sign(const std::string& kind, const std::string& path) {
        return vyx::server::ObjectStore::SignWith(kStoreKey, kind, path);
    }

    vyx::http::HttpResponse Send(const std::string& method, const std::string& path, const std::string& body,
                                 const std::string& authorization) {
        vyx::http::HttpRequest request;
        request.method = method;
        request.url = Url(path);
        request.body.assign(body.begin(), body.end());
        request.headers.emplace_back("Authorization", authorization);
        request.headers.emplace_back("Content-Type", "application/json");
        return vyx::http::Perform(request);
    }
    // Queues the service's next reply of kind ("token", "vlt-token", "s3").
    void Script(const std::string& kind, const std::string& reply, int status = 200) {
        const std::string path = "/log-script/" + kind;
        ASSERT_EQ(Send("PUT", path + "?status=" + std::to_string(status), reply, Sign("script", path)).status,
                  200);
    }
    // Everything that reached the service, oldest first.
    Json::Value Requests() {
        const auto answer = Send("GET", "/log-requests", "", Sign("script", "/log-requests"));
        Json::Value list;
        Json::Reader().parse(std::string(answer.body.begin(), answer.body.end()), list);
        return list;
    }
    // The requests to path.
    int Count(const std::string& path) {
        int n = 0;
        for (const auto& r : Requests()) n += r["path"].asString() == path;
        return n;
    }
    // An object of the store, fetched with its download signature.
    vyx::http::HttpResponse Object(const std::string& path) {
        vyx::http::HttpRequest request;
        request.url = Url(path + "?sign=" + Sign("download", path));
        return vyx::http::Perform(request);
    }
    void Fault(const std::string& objectPath, int status) {
        const std::string path = "/store-faults/" + objectPath.substr(7);
        ASSERT_EQ(
            Send("PUT", path + "?status=" + std::to_string(status), "", Sign("fault", objectPath)).status,
            200);
    }
    // The platform client sends no DELETE: the HTTP library's own client does, checking the server's CA.
    void ClearFault(const std::string& objectPath) {
        httplib::SSLClient client("127.0.0.1", server.appPort);
        client.set_ca_cert_path((server.Dir() + "/ca.pem").c_str());
        client.enable_server_certificate_verification(true);
        const auto answer =
            client.Delete(("/store-faults/" + objectPath.substr(7)).c_str(),
                          {{"Authorization", Sign("fault", objectPath)}}, std::string(), "text/plain");
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 200);
    }

    // Runs fn on task after everything queued there before it.
    template <class Host, class F>
    static void OnTask(Host& host, CXPTaskBase* task, F fn) {
        std::promise<void> done;
        CXPTaskBase::PushTask(task, host.BindClosure(MakeClosure("test", [&] {
            fn();
            done.set_value();
        })));
        done.get_future().wait();
    }
    // Waits until host's posted calls have run and its request chain has come back to idle.
    template <class Host>
    static bool WaitIdle(Host& host) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            uint32_t state = 1;
            OnTask(host, host.Task(), [&] { state = host.State(); });
            if (state == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Waits for the reporter to be idle, then deletes it on its task, where its posted calls run.
    template <class Reporter>
    static void Destroy(std::unique_ptr<Reporter>& reporter) {
        if (!reporter) return;
        EXPECT_TRUE(WaitIdle(*reporter));
        CXPTaskBase* task = reporter->Task();
        task->AddRef();
        std::promise<void> gone;
        CXPTaskBase::PushTask(task, reporter->BindClosure(MakeClosure("test", [&] {
            reporter.reset();
            gone.set_value();
        })));
        gone.get_future().wait();
        task->Release();
    }
    static std::pair<int, int> Levels() {
        int file = 0, console = 0;
        LogWriter::GetInstance()->GetLogLevel(file, console);
        return {file, console};
    }
    std::string ConfigText() { return ReadFile(dir / "data/vyxsdk_push.config"); }

    ScratchDir dir;
    vyx::server::testing::VyxServerProcess server;
    std::string logDir;
    std::atomic<uint64_t> now{kStart};
};

}  // namespace korvane::av::logreport::testing
