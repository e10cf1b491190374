// What the endpoint editor says about its background work, without a window: the found
// servers of a local scan, the start of a connection test and the meaning of its result, and
// the meaning of a model-list fetch. Pure; any thread.
#pragma once

#include "connections/connection_test.h"
#include "connections/endpoint_store.h"
#include "connections/local_discovery.h"
#include "connections/model_catalog.h"

#include <string>
#include <vector>

// The id that follows a display name: ASCII letters (lower-cased) and digits kept, each run
// of anything else between two kept characters one "_", runs at either end dropped.
std::string MakeIdFromName(const std::string& name);

// --- Local scan ---

// The stored connection without a key whose address is the same server, or null.
const EndpointStore::Endpoint* FindSavedLocalEndpoint(const std::vector<EndpointStore::Endpoint>& endpoints,
                                                      const std::string& baseUrl);
// "127.0.0.1:8080  ·  1 model  ·  8K context  ·  saved as My server"; savedName empty: not saved.
std::string FoundServerDetailLine(const LocalServerInfo& server, const std::string& savedName);
// "Local server 8080" for the generic kind, else the kind.
std::string FoundServerDisplayName(const LocalServerInfo& server);
// "✓ llama.cpp server answered on port 8080. No key needed."
std::string FoundServerConnectionLine(const LocalServerInfo& server);
// "Nothing is listening on port 8080"; an address that is no URI names its host.
std::string NothingListeningText(const std::string& address);

// --- Connection test ---

enum class LabelTone { Normal, Success, Error, Muted };

enum class TestRefusal { None, Address, NoModel, ImageModel, Responses, ReasoningRequired, NoKey };
struct TestStartInputs {
    std::string address;                         // trimmed, trailing "/" removed
    const EndpointStore::Model* model = nullptr; // the highlighted model when it is in the picker
    std::string chatPath;                        // trimmed
    bool nativeTools = true;
    int effortIndex = 0; // "Auto", "Off", "Low", "Medium", "High"
    std::string dialect; // the connection's reasoning dialect; empty: by host
    std::string key;
    bool noKey = false;
    bool apiKeyHeader = false;
    HeaderList extraHeaders;
};
struct TestStart {
    TestRefusal refusal = TestRefusal::None;
    std::string status; // the refusal, or the line shown while the test runs
    ConnectionTestRequest request;
};
TestStart PrepareConnectionTest(const TestStartInputs& in);

struct TestOutcomeView {
    std::string chatLabel;
    LabelTone chatTone = LabelTone::Normal;
    std::string toolLabel;
    LabelTone toolTone = LabelTone::Normal;
    std::string toolTip; // the tool part's error when it failed
    std::string status;
};
TestOutcomeView DescribeTestResult(const TestConnectionResult& result);

// --- Model-list fetch ---

struct FetchContext {
    int preset = 2;
    bool noKey = false;
    bool isExisting = false;
    std::string address; // trimmed, trailing "/" removed
    std::string providerLabel;
};
// The connection line after a catalogue arrived.
std::string FetchSuccessLine(const FetchModelsResult& result, const FetchContext& context);
// The name a new local-server connection called "Local server" takes from what answered;
// empty when it keeps its name.
std::string LocalServerNameFromCatalog(const std::string& address, const std::string& ownedBy);

struct FetchFailureView {
    std::string connectionLine; // in the error tone
    std::string status;
    bool keyRejected = false;      // the key entry comes back
    bool nothingListening = false; // the nothing-listening panel shows
};
FetchFailureView DescribeFetchFailure(const FetchModelsResult& result, const FetchContext& context);
