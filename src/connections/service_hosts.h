// Addresses of the outside services the connections talk to. Fixed for the program;
// tests point them at stand-ins on 127.0.0.1 through SetServiceHostsForTesting, which no
// run-time input reaches. Any thread.
#pragma once

#include <string>

struct ServiceHosts {
    // Host name of the OpenAI API: the Responses rule, the reasoning-dialect rule and the
    // ChatGPT plan address ("https://" + host) all use this one value.
    std::string openai_api_host = "api.openai.com";
    // The built-in OpenRouter connection and the site it names as HTTP-Referer.
    std::string openrouter_base_url = "https://openrouter.ai/api";
    std::string product_site = "https://coralwing.app";
    // The pages where a user creates an API key ("Get a key" in the endpoint editor).
    std::string openai_keys_page = "https://platform.openai.com/api-keys";
    std::string openrouter_keys_page = "https://openrouter.ai/settings/keys";
    // The ChatGPT sign-in service: its origin (also the issuer of its ID tokens), the API
    // the tokens are for, and the client id a first sign-in registers with.
    std::string signin_origin = "https://auth.openai.com";
    std::string api_resource = "https://api.openai.com/v1";
    std::string registration_client_id = "app_coralwing_signin";
    // The model hub that GGUF files download from: its main host (the built-in catalogue's
    // addresses), the same host with "www." and its short host (links on all three get the
    // hub's rules), and the account that publishes the catalogue's repositories.
    std::string model_hub_host = "huggingface.co";
    std::string model_hub_www_host = "www.huggingface.co";
    std::string model_hub_short_host = "hf.co";
    std::string model_publisher = "bartowski";
    // The self-update: the product's web host that serves "/version.json", the same host
    // with "www." and the installer download host, on update_port. The project has no
    // release host yet, so none is built in: the settings name one (UpdateChecker::
    // ConfiguredUpdateHosts), tests set these.
    std::string update_host;
    std::string update_www_host;
    std::string update_download_host;
    unsigned short update_port = 443;
};

ServiceHosts GetServiceHosts();
void SetServiceHostsForTesting(const ServiceHosts& hosts);
