// The built-in sample data set, in the data file form described in data.h.
// Identifiers are fixed so that they stay the same from run to run.
#include "devserver/data.h"

namespace orvane::devserver {

namespace {

// The text is a raw string, so the JSON quotes need no escaping; the literal ends at the first
// )json", which must not occur inside the data. Users and api_key_orgs name organisations by slug,
// while org_id holds the ID. Drift records carry no org_id and belong to an organisation only
// through router_id, and their router_name repeats the router's name, so change both together.
// Jobs stand oldest first within each organisation, because Store lists them from the back. IDs
// are plain text, not always UUIDs, and the ASN 4294967301 is 2^32 + 5, so it does not fit in 32
// bits.
constexpr const char* kSampleData = R"json(
{
 "orgs": [
  {
   "id": "566bf9d7-c55a-45f8-91a6-e55e9b9b1325",
   "name": "Acme Backbone AG",
   "slug": "acme",
   "plan_tier": "enterprise",
   "created_at": "2023-02-14T09:30:00Z",
   "asn": 64496,
   "policy_revision": 17
  },
  {
   "id": "5d96cf7f-265b-4da9-8f0c-26ef4243ed52",
   "name": "Pampa Telecom S.A.",
   "slug": "pampa",
   "plan_tier": "pro",
   "created_at": "2023-08-02T13:05:11Z",
   "asn": 64497,
   "policy_revision": 5
  },
  {
   "id": "5e6a0a2e-dd70-434d-81d7-7cffb7decc0c",
   "name": "Kestrel Broadband Ltd",
   "slug": "kestrel",
   "plan_tier": "starter",
   "created_at": "2024-01-22T16:40:27Z",
   "asn": 64498,
   "policy_revision": 2
  }
 ],
 "users": [
  {
   "id": "b37523a5-3b4a-4ee2-8463-513755ac0ecd",
   "username": "alice",
   "email": "alice@acme.example",
   "mfa": false,
   "orgs": [
    "acme",
    "pampa"
   ]
  },
  {
   "id": "usr_b0b5e1f2a9",
   "username": "bob",
   "email": "bob@kestrel.example",
   "mfa": false,
   "orgs": [
    "kestrel"
   ]
  },
  {
   "id": "9823beb1-e6ba-4ad7-8de4-5321ad915a36",
   "username": "carol",
   "email": "carol@acme.example",
   "mfa": true,
   "orgs": [
    "acme"
   ]
  },
  {
   "id": "683447c1-0cc8-4f11-9d4e-abbd1fcfb980",
   "username": "dave",
   "email": "dave@example.net",
   "mfa": false,
   "orgs": []
  }
 ],
 "api_key_orgs": [
  "acme",
  "pampa"
 ],
 "sites": [
  {
   "id": "aed09b82-4ca8-4fc2-bfb6-37dd5bae2d26",
   "org_id": "566bf9d7-c55a-45f8-91a6-e55e9b9b1325",
   "name": "FRA-1 Hanauer Landstraße",
   "city": "Frankfurt am Main",
   "country": "DE",
   "created_at": "2023-02-15T10:00:00Z"
  },
  {
   "id": "1ff13534-2e82-4ce1-958d-003d9a0b2361",
   "org_id": "566bf9d7-c55a-45f8-91a6-e55e9b9b1325",
   "name": "ZRH-1 Glattbrugg",
   "city": "Zürich",
   "country": "CH",
   "created_at": "2023-03-01T08:12:45Z"
  },
  {
   "id": "00d9f4ad-53a2-42b6-b3f5-f28807f0cbd4",
   "org_id": "566bf9d7-c55a-45f8-91a6-e55e9b9b1325",
   "name": "HAM-1 Wendenstraße",
   "city": "Hamburg",
   "country": "DE",
   "created_at": "2023-05-19T14:31:02Z"
  },
  {
   "id": "d330a549-4d14-4f1a-8cc3-46363c234038",
   "org_id": "5d96cf7f-265b-4da9-8f0c-26ef4243ed52",
   "name": "GRU-1 Tamboré",
   "city": "São Paulo",
   "country": "BR",
   "created_at": "2023-08-03T11:20:00Z"
  },
  {
   "id": "d1784030-35c9-48c4-a68d-c8f46a423cf9",
   "org_id": "5d96cf7f-265b-4da9-8f0c-26ef4243ed52",
   "name": "EZE-1 Parque Patricios",
   "city": "Buenos Aires",
   "country": "AR",
   "created_at": "2023-09-12T17:45:10Z"
  },
  {
   "id": "af5d8bb0-9f2e-4ea4-b658-90e0f94855d0",
   "org_id": "5e6a0a2e-dd70-434d-81d7-7cffb7decc0c",
   "name": "MAN-1 Trafford Park",
   "city": "Manchester",
   "country": "GB",
   "created_at": "2024-01-23T09:00:00Z"
  },
  {
   "id": "699f071a-5fd8-4665-a9df-dec6baecde5b",
   "org_id": "5e6a0a2e-dd70-434d-81d7-7cffb7decc0c",
   "name": "DUB-1 Citywest",
   "city": "Dublin",
   "country": "IE",
   "created_at": "2024-02-07T12:15:33Z"
  }
 ],
 "routers": [
  {
   "id": "fdfb462f-d6fa-48db-b82d-5644ef7d9967",
   "org_id": "566bf9d7-c55a-45f8-91a6-e55e9b9b1325",
   "site_id": "aed09b82-4ca8-4fc2-bfb6-37dd5bae2d26",
   "name": "fra-edge-01",
   "platform": "frr",
   "management_ip": "10.10.0.1",
   "is_active": true,
   "drift_mode": "alert",
   "created_at": "2023-02-20T08:00:00Z"
  },
  {
   "id": "0e46c215-b5fa-4b0c-9b18-bd763f20134c",
   "org_id": "566bf9d7-c55a-45f8-91a6-e55e9b9b1325",
   "site_id": "aed09b82-4ca8-4fc2-bfb6-37dd5bae2d26",
   "name": "fra-edge-02",
   "platform": "junos",
   "management_ip": "10.10.0.2",
   "is_active": true,
   "drift_mode": "auto_remediate",
   "created_at": "2023-02-20T08:05:00Z"
  },
  {
   "id": "422acab5-9248-4974-bf41-6c30f1f0742a",
   "org_id": "566bf9d7-c55a-45f8-91a6-e55e9b9b1325",
   "site_id": "1ff13534-2e82-4ce1-958d-003d9a0b2361",
   "name": "zrh-core-01",
   "platform": "eos",
   "management_ip": "10.20.0.1",
   "is_active": true,
   "drift_mode": "alert",
   "created_at": "2023-03-04T15:22:10Z"
  },
  {
   "id": "3a7cfb36-6088-455f-8763-54b65ed08d6b",
   "org_id": "566bf9d7-c55a-45f8-91a6-e55e9b9b1325",
   "site_id": "00d9f4ad-53a2-42b6-b3f5-f28807f0cbd4",
   "name": "ham-border-01",
   "platform": "iosxr",
   "management_ip": "10.30.0.1",
   "is_active": false,
   "drift_mode": "disabled",
   "created_at": "2023-05-22T07:48:36Z"
  },
  {
   "id": "26ad41ef-88c2-49d9-b7c9-90fad57dcafd",
   "org_id": "566bf9d7-c55a-45f8-91a6-e55e9b9b1325",
   "site_id": "1ff13534-2e82-4ce1-958d-003d9a0b2361",
   "name": "zrh-lab-01",
   "platform": "frr",
   "management_ip": "2001:db8:20::11",
   "is_active": false,
   "drift_mode": "alert",
   "created_at": "2024-04-09T13:02:51Z"
  },
  {
   "id": "0e0bc896-afbe-49a6-adbb-8cb8ef65ed78",
   "org_id": "5d96cf7f-265b-4da9-8f0c-26ef4243ed52",
   "site_id": "d330a549-4d14-4f1a-8cc3-46363c234038",
   "name": "gru-edge-01",
   "platform": "junos",
   "management_ip": "10.60.0.1",
   "is_active": true,
   "drift_mode": "alert",
   "created_at": "2023-08-05T12:00:00Z"
  },
  {
   "id": "da0aea0e-aa72-470b-9d63-d2a5d1764460",
   "org_id": "5d96cf7f-265b-4da9-8f0c-26ef4243ed52",
   "site_id": "d1784030-35c9-48c4-a68d-c8f46a423cf9",
   "name": "eze-edge-01",
   "platform": "frr",
   "management_ip": "10.70.0.1",
   "is_active": true,
   "drift_mode": "auto_remediate",
   "created_at": "2023-09-14T18:30:00Z"
  },
  {
   "id": "d1773781-5438-45b5-87bd-a21c604af42a",
   "org_id": "5d96cf7f-265b-4da9-8f0c-26ef4243ed52",
   "site_id": "d330a549-4d14-4f1a-8cc3-46363c234038",
   "name": "gru-edge-02",
   "platform": "eos",
   "management_ip": "10.60.0.2",
   "is_active": false,
   "drift_mode": "alert",
   "created_at": "2024-03-18T10:10:10Z"
  },
  {
   "id": "84d0c3f0-b2e7-4ae0-aee4-5145f585675f",
   "org_id": "5e6a0a2e-dd70-434d-81d7-7cffb7decc0c",
   "site_id": "af5d8bb0-9f2e-4ea4-b658-90e0f94855d0",
   "name": "man-edge-01",
   "platform": "eos",
   "management_ip": "172.16.1.1",
   "is_active": true,
   "drift_mode": "alert",
   "created_at": "2024-01-25T09:30:00Z"
  },
  {
   "id": "aa5bf365-1867-4db7-9c80-f9be67fd4c1e",
   "org_id": "5e6a0a2e-dd70-434d-81d7-7cffb7decc0c",
   "site_id": "699f071a-5fd8-4665-a9df-dec6baecde5b",
   "name": "dub-edge-01",
   "platform": "iosxr",
   "management_ip": "172.16.2.1",
   "is_active": true,
   "drift_mode": "alert",
   "created_at": "2024-02-08T11:11:11Z"
  }
 ],
 "policies": [
  {
   "id": "70faf36f-b78e-4a4f-aa39-4aba6a42ed19",
   "org_id": "566bf9d7-c55a-45f8-91a6-e55e9b9b1325",
   "name": "transit-in",
   "direction": "import",
   "is_active": true,
   "created_at": "2023-02-21T09:00:00Z",
   "ir_json": {
    "version": 2,
    "default_action": "accept",
    "terms": [
     {
      "name": "reject-bogons",
      "match": {
       "prefix_list": {
        "name": "BOGONS-V4",
        "prefixes": [
         "0.0.0.0/8",
         "10.0.0.0/8",
         "100.64.0.0/10",
         "127.0.0.0/8",
         "169.254.0.0/16",
         "172.16.0.0/12",
         "192.168.0.0/16",
         "224.0.0.0/4"
        ]
       }
      },
      "action": "reject"
     },
     {
      "name": "reject-too-specific",
      "match": {
       "min_length": 25
      },
      "action": "reject"
     },
     {
      "name": "transit-default",
      "match": {
       "communities": [
        "64496:1000"
       ]
      },
      "action": "accept",
      "set": {
       "local_pref": 100,
       "med": 0
      }
     }
    ],
    "limits": {
     "max_prefixes_ipv4": 1000000,
     "max_prefixes_ipv6": 250000
    }
   }
  },
  {
   "id": "0f4bf777-e103-4fe1-8a1a-b21554c6c4b3",
   "org_id": "566bf9d7-c55a-45f8-91a6-e55e9b9b1325",
   "name": "peers-in",
   "direction": "import",
   "is_active": true,
   "created_at": "2023-03-10T11:30:00Z",
   "ir_json": {
    "version": 2,
    "default_action": "reject",
    "terms": [
     {
      "name": "prefer-peers",
      "match": {
       "as_path": "^65550(_65550)*$"
      },
      "action": "accept",
      "set": {
       "local_pref": 200,
       "communities": [
        "64496:2000"
       ]
      }
     },
     {
      "name": "regional-peers",
      "match": {
       "as_path": "^210412_"
      },
      "action": "accept",
      "set": {
       "local_pref": 180
      }
     }
    ]
   }
  },
  {
   "id": "2e012631-9a72-480d-908a-3e291dd257d5",
   "org_id": "566bf9d7-c55a-45f8-91a6-e55e9b9b1325",
   "name": "customers-out",
   "direction": "export",
   "is_active": true,
   "created_at": "2023-03-10T11:45:00Z",
   "ir_json": {
    "version": 2,
    "default_action": "reject",
    "terms": [
     {
      "name": "announce-own",
      "match": {
       "prefix_list": {
        "name": "ACME-OWN-V4",
        "prefixes": [
         "198.18.0.0/15",
         "203.0.113.0/24"
        ]
       }
      },
      "action": "accept",
      "set": {
       "med": 10
      }
     },
     {
      "name": "announce-customers",
      "match": {
       "communities": [
        "64496:100"
       ]
      },
      "action": "accept",
      "set": {
       "prepend": 1
      }
     }
    ]
   }
  },
  {
   "id": "cc31d7b9-0ff1-41f0-bed5-ce26af1ac6da",
   "org_id": "566bf9d7-c55a-45f8-91a6-e55e9b9b1325",
   "name": "rtbh-in",
   "direction": "import",
   "is_active": false,
   "created_at": "2024-05-02T16:20:00Z",
   "ir_json": {
    "version": 2,
    "default_action": "accept",
    "terms": [
     {
      "name": "blackhole",
      "match": {
       "communities": [
        "65535:666"
       ]
      },
      "action": "accept",
      "set": {
       "local_pref": 5000,
       "next_hop": "192.0.2.1"
      }
     }
    ]
   }
  },
  {
   "id": "4a66b263-ab84-44cc-b768-f221a91b4e9d",
   "org_id": "5d96cf7f-265b-4da9-8f0c-26ef4243ed52",
   "name": "upstream-in",
   "direction": "import",
   "is_active": true,
   "created_at": "2023-08-06T10:00:00Z",
   "ir_json": {
    "version": 2,
    "default_action": "accept",
    "terms": [
     {
      "name": "reject-bogons",
      "match": {
       "prefix_list": {
        "name": "BOGONS-V4",
        "prefixes": [
         "0.0.0.0/8",
         "10.0.0.0/8",
         "100.64.0.0/10",
         "127.0.0.0/8",
         "169.254.0.0/16",
         "172.16.0.0/12",
         "192.168.0.0/16",
         "224.0.0.0/4"
        ]
       }
      },
      "action": "reject"
     },
     {
      "name": "prefer-regional",
      "match": {
       "as_path": "_268104$"
      },
      "action": "accept",
      "set": {
       "local_pref": 150
      }
     }
    ]
   }
  },
  {
   "id": "535f2002-b9f7-489e-8689-c846b6b81ec6",
   "org_id": "5d96cf7f-265b-4da9-8f0c-26ef4243ed52",
   "name": "default-out",
   "direction": "export",
   "is_active": true,
   "created_at": "2023-08-06T10:05:00Z",
   "ir_json": {
    "version": 2,
    "default_action": "reject",
    "terms": [
     {
      "name": "announce-own",
      "match": {
       "prefix_list": {
        "name": "PAMPA-OWN-V4",
        "prefixes": [
         "198.51.100.0/24"
        ]
       }
      },
      "action": "accept",
      "set": {
       "prepend": 2
      }
     }
    ]
   }
  },
  {
   "id": "857ce06b-f9a2-4be1-b55c-ca5db3c7b88e",
   "org_id": "5e6a0a2e-dd70-434d-81d7-7cffb7decc0c",
   "name": "all-in",
   "direction": "import",
   "is_active": true,
   "created_at": "2024-01-26T08:00:00Z",
   "ir_json": {
    "version": 1,
    "default_action": "accept",
    "terms": []
   }
  }
 ],
 "networks": [
  {
   "id": "d6442260-559d-4e79-82c8-9680e98c5884",
   "org_id": "566bf9d7-c55a-45f8-91a6-e55e9b9b1325",
   "asn": 64500,
   "name": "Helvetic Transit",
   "irr_as_set": "AS-HELVETIC",
   "max_prefixes_ipv4": 950000,
   "max_prefixes_ipv6": 200000,
   "peeringdb_id": 4101,
   "created_at": "2023-02-21T09:10:00Z"
  },
  {
   "id": "5f4e4581-5c00-43d2-968c-20053f91ed95",
   "org_id": "566bf9d7-c55a-45f8-91a6-e55e9b9b1325",
   "asn": 65550,
   "name": "Baltic Exchange Carriers",
   "irr_as_set": "AS-BALTEX",
   "max_prefixes_ipv4": 1200,
   "max_prefixes_ipv6": 300,
   "peeringdb_id": 18720,
   "created_at": "2023-03-11T10:00:00Z"
  },
  {
   "id": "8d1eac03-0bab-4534-b2a5-7e606d09cf94",
   "org_id": "566bf9d7-c55a-45f8-91a6-e55e9b9b1325",
   "asn": 210412,
   "name": "Rheinland Regional Net",
   "irr_as_set": "AS-RHEINNET",
   "max_prefixes_ipv4": 350,
   "max_prefixes_ipv6": 50,
   "peeringdb_id": 22190,
   "created_at": "2023-06-01T12:00:00Z"
  },
  {
   "id": "40ba6f09-be38-4cbb-9339-45bae4114d10",
   "org_id": "566bf9d7-c55a-45f8-91a6-e55e9b9b1325",
   "asn": 4200000101,
   "name": "Alpine Cloud Edge",
   "irr_as_set": "AS-ALPCLOUD",
   "max_prefixes_ipv4": 80,
   "max_prefixes_ipv6": 20,
   "peeringdb_id": 0,
   "created_at": "2024-02-14T15:30:00Z"
  },
  {
   "id": "bbb458d3-9fd5-43eb-8286-ecec43432c6b",
   "org_id": "566bf9d7-c55a-45f8-91a6-e55e9b9b1325",
   "asn": 4294967301,
   "name": "Lab Experimental Net",
   "irr_as_set": "AS-LABX",
   "max_prefixes_ipv4": 10,
   "max_prefixes_ipv6": 10,
   "peeringdb_id": 0,
   "created_at": "2024-04-09T13:10:00Z"
  },
  {
   "id": "3d0d125a-162d-45c6-a293-d03e9e6024cd",
   "org_id": "5d96cf7f-265b-4da9-8f0c-26ef4243ed52",
   "asn": 64511,
   "name": "Andes Carrier",
   "irr_as_set": "AS-ANDES",
   "max_prefixes_ipv4": 900000,
   "max_prefixes_ipv6": 180000,
   "peeringdb_id": 9321,
   "created_at": "2023-08-06T11:00:00Z"
  },
  {
   "id": "0c67a2cb-603c-4616-b7a2-2873705bdd12",
   "org_id": "5d96cf7f-265b-4da9-8f0c-26ef4243ed52",
   "asn": 268104,
   "name": "Rio Fibra",
   "irr_as_set": "AS268104:AS-CUSTOMERS",
   "max_prefixes_ipv4": 400,
   "max_prefixes_ipv6": 100,
   "peeringdb_id": 31877,
   "created_at": "2023-09-15T09:45:00Z"
  },
  {
   "id": "9d411e83-fb7e-4a2f-a616-0abb7e3b9a59",
   "org_id": "5e6a0a2e-dd70-434d-81d7-7cffb7decc0c",
   "asn": 64505,
   "name": "Pennine Transit",
   "irr_as_set": "AS-PENNINE",
   "max_prefixes_ipv4": 900000,
   "max_prefixes_ipv6": 190000,
   "peeringdb_id": 7070,
   "created_at": "2024-01-26T09:00:00Z"
  }
 ],
 "sessions": [
  {
   "id": "bdef9f4b-0ecb-476f-9f61-d62f48f8f164",
   "org_id": "566bf9d7-c55a-45f8-91a6-e55e9b9b1325",
   "relationship_id": "3cc89b41-f339-4684-8473-b8248ac03649",
   "router_id": "fdfb462f-d6fa-48db-b82d-5644ef7d9967",
   "network_id": "d6442260-559d-4e79-82c8-9680e98c5884",
   "peer_ip": "192.0.2.1",
   "local_ip": "192.0.2.2",
   "address_family": "ipv4",
   "description": "Transit: Helvetic Transit (primary)",
   "is_enabled": true,
   "created_at": "2023-02-21T09:20:00Z"
  },
  {
   "id": "e655f6aa-8e18-460e-92e8-3592e220532f",
   "org_id": "566bf9d7-c55a-45f8-91a6-e55e9b9b1325",
   "relationship_id": "3cc89b41-f339-4684-8473-b8248ac03649",
   "router_id": "fdfb462f-d6fa-48db-b82d-5644ef7d9967",
   "network_id": "d6442260-559d-4e79-82c8-9680e98c5884",
   "peer_ip": "2001:db8:100::1",
   "local_ip": "2001:db8:100::2",
   "address_family": "ipv6",
   "description": "Transit: Helvetic Transit (primary, v6)",
   "is_enabled": true,
   "created_at": "2023-02-21T09:21:00Z"
  },
  {
   "id": "b49fe4dd-0d26-41ef-b411-6bb4f69ceaf6",
   "org_id": "566bf9d7-c55a-45f8-91a6-e55e9b9b1325",
   "relationship_id": "d2e06b36-b9ea-43d4-86f4-f14cc599fac7",
   "router_id": "0e46c215-b5fa-4b0c-9b18-bd763f20134c",
   "network_id": "5f4e4581-5c00-43d2-968c-20053f91ed95",
   "peer_ip": "198.51.100.10",
   "local_ip": "198.51.100.11",
   "address_family": "ipv4",
   "description": "IXP peer: Baltic Exchange Carriers",
   "is_enabled": true,
   "created_at": "2023-03-11T10:30:00Z"
  },
  {
   "id": "cde055b6-c1e6-4246-8ca2-43377202aed9",
   "org_id": "566bf9d7-c55a-45f8-91a6-e55e9b9b1325",
   "relationship_id": "ed20eb98-ea70-4f2d-a560-9be3c444a62e",
   "router_id": "422acab5-9248-4974-bf41-6c30f1f0742a",
   "network_id": "8d1eac03-0bab-4534-b2a5-7e606d09cf94",
   "peer_ip": "203.0.113.5",
   "local_ip": "203.0.113.6",
   "address_family": "ipv4",
   "description": "PNI: Rheinland Regional Net",
   "is_enabled": true,
   "created_at": "2023-06-01T12:30:00Z"
  },
  {
   "id": "b1b0b480-ac7a-4c5d-95ed-4a06caf735c5",
   "org_id": "566bf9d7-c55a-45f8-91a6-e55e9b9b1325",
   "relationship_id": "c8fd442e-c563-49d2-931f-0231deef4351",
   "router_id": "422acab5-9248-4974-bf41-6c30f1f0742a",
   "network_id": "40ba6f09-be38-4cbb-9339-45bae4114d10",
   "peer_ip": "203.0.113.9",
   "local_ip": "203.0.113.10",
   "address_family": "ipv4",
   "description": "Cloud on-ramp (waiting for LOA)",
   "is_enabled": false,
   "created_at": "2024-02-14T15:45:00Z"
  },
  {
   "id": "5f17603f-600f-475e-9240-0dfacf737131",
   "org_id": "566bf9d7-c55a-45f8-91a6-e55e9b9b1325",
   "relationship_id": "f6bd8eca-9f37-4cd6-83e9-4334742de49b",
   "router_id": "3a7cfb36-6088-455f-8763-54b65ed08d6b",
   "network_id": "bbb458d3-9fd5-43eb-8286-ecec43432c6b",
   "peer_ip": "2001:db8:300::1",
   "local_ip": "2001:db8:300::2",
   "address_family": "ipv6",
   "description": "Lab peering",
   "is_enabled": false,
   "created_at": "2024-04-09T13:20:00Z"
  },
  {
   "id": "f1ab87be-190a-4be8-aa2a-4face3cfe64c",
   "org_id": "5d96cf7f-265b-4da9-8f0c-26ef4243ed52",
   "relationship_id": "59227301-507a-4f34-b2e2-5394dbda118b",
   "router_id": "0e0bc896-afbe-49a6-adbb-8cb8ef65ed78",
   "network_id": "3d0d125a-162d-45c6-a293-d03e9e6024cd",
   "peer_ip": "192.0.2.129",
   "local_ip": "192.0.2.130",
   "address_family": "ipv4",
   "description": "Transit: Andes Carrier",
   "is_enabled": true,
   "created_at": "2023-08-06T11:30:00Z"
  },
  {
   "id": "5c6cf0c2-00ae-423f-89a7-a58cb216749a",
   "org_id": "5d96cf7f-265b-4da9-8f0c-26ef4243ed52",
   "relationship_id": "2875a2d0-38cc-4e1e-898e-0b0d13f8bb73",
   "router_id": "da0aea0e-aa72-470b-9d63-d2a5d1764460",
   "network_id": "0c67a2cb-603c-4616-b7a2-2873705bdd12",
   "peer_ip": "198.51.100.193",
   "local_ip": "198.51.100.194",
   "address_family": "ipv4",
   "description": "Customer: Rio Fibra",
   "is_enabled": true,
   "created_at": "2023-09-15T10:00:00Z"
  },
  {
   "id": "37848b77-2ac9-44c3-b173-f9f7b59ecf10",
   "org_id": "5d96cf7f-265b-4da9-8f0c-26ef4243ed52",
   "relationship_id": "2875a2d0-38cc-4e1e-898e-0b0d13f8bb73",
   "router_id": "da0aea0e-aa72-470b-9d63-d2a5d1764460",
   "network_id": "0c67a2cb-603c-4616-b7a2-2873705bdd12",
   "peer_ip": "2001:db8:268::1",
   "local_ip": "2001:db8:268::2",
   "address_family": "ipv6",
   "description": "Customer: Rio Fibra (v6)",
   "is_enabled": true,
   "created_at": "2023-09-15T10:01:00Z"
  },
  {
   "id": "e345c182-ead5-402a-a5c8-e40952a69ac0",
   "org_id": "5e6a0a2e-dd70-434d-81d7-7cffb7decc0c",
   "relationship_id": "2f2a4442-2f86-4cec-a965-c425b110d30a",
   "router_id": "84d0c3f0-b2e7-4ae0-aee4-5145f585675f",
   "network_id": "9d411e83-fb7e-4a2f-a616-0abb7e3b9a59",
   "peer_ip": "192.0.2.65",
   "local_ip": "192.0.2.66",
   "address_family": "ipv4",
   "description": "Transit: Pennine Transit",
   "is_enabled": true,
   "created_at": "2024-01-26T09:30:00Z"
  }
 ],
 "peering_requests": [
  {
   "id": "bea75def-e8cb-419d-855c-d6e0683d063f",
   "org_id": "566bf9d7-c55a-45f8-91a6-e55e9b9b1325",
   "requester_asn": 64502,
   "requester_name": "Danube Fibre",
   "session_type": "public",
   "status": "pending",
   "notes": "Seen on the FRA-IX route servers; asks for a bilateral session.",
   "created_at": "2025-01-08T14:22:31Z"
  },
  {
   "id": "58c0d341-131d-4da7-9ad5-1d4e98dc6d62",
   "org_id": "566bf9d7-c55a-45f8-91a6-e55e9b9b1325",
   "requester_asn": 65551,
   "requester_name": "Nordic Hosting Oy",
   "session_type": "private",
   "status": "pending",
   "notes": "PNI in FRA-1, 2x10G, cross-connect ordered.",
   "created_at": "2025-01-10T09:03:12Z"
  },
  {
   "id": "cad8f6bd-6cee-4b95-917f-1efe987474ab",
   "org_id": "566bf9d7-c55a-45f8-91a6-e55e9b9b1325",
   "requester_asn": 206999,
   "requester_name": "Lakeside Campus Network",
   "session_type": "public",
   "status": "approved",
   "notes": "",
   "created_at": "2024-11-19T08:45:00Z"
  },
  {
   "id": "9f3c5548-1454-429e-8697-8debe82ce7ff",
   "org_id": "566bf9d7-c55a-45f8-91a6-e55e9b9b1325",
   "requester_asn": 64503,
   "requester_name": "Bulk Relay Hosting",
   "session_type": "public",
   "status": "rejected",
   "notes": "No IRR objects, unclear abuse contact.",
   "created_at": "2024-12-02T17:30:45Z"
  },
  {
   "id": "92a74c31-69e0-4599-8a8e-9f78fecdeeb7",
   "org_id": "5d96cf7f-265b-4da9-8f0c-26ef4243ed52",
   "requester_asn": 64512,
   "requester_name": "Patagonia Wireless",
   "session_type": "public",
   "status": "pending",
   "notes": "Requests peering at EZE-1.",
   "created_at": "2025-01-06T12:00:00Z"
  },
  {
   "id": "b849a411-a377-4f5a-8a35-6a49798bf36c",
   "org_id": "5d96cf7f-265b-4da9-8f0c-26ef4243ed52",
   "requester_asn": 262999,
   "requester_name": "Litoral Datacenter",
   "session_type": "private",
   "status": "approved",
   "notes": "",
   "created_at": "2024-10-21T19:15:00Z"
  },
  {
   "id": "3ecce515-c900-4bc0-8c7d-ae9d4c7497b8",
   "org_id": "5e6a0a2e-dd70-434d-81d7-7cffb7decc0c",
   "requester_asn": 64506,
   "requester_name": "Mersey Metro Fibre",
   "session_type": "public",
   "status": "pending",
   "notes": "",
   "created_at": "2025-01-09T10:10:10Z"
  }
 ],
 "drift": [
  {
   "id": "2996b98c-8ae4-47f6-b44a-c6556a435a0e",
   "router_id": "fdfb462f-d6fa-48db-b82d-5644ef7d9967",
   "router_name": "fra-edge-01",
   "drift_type": "config_mismatch",
   "severity": "high",
   "status": "open",
   "created_at": "2025-01-10T07:12:00Z",
   "updated_at": "2025-01-10T07:12:00Z"
  },
  {
   "id": "e19cfa08-16c6-4a7f-ac07-3ffed92a2829",
   "router_id": "0e46c215-b5fa-4b0c-9b18-bd763f20134c",
   "router_name": "fra-edge-02",
   "drift_type": "missing_prefix_list",
   "severity": "medium",
   "status": "acknowledged",
   "created_at": "2025-01-07T22:40:13Z",
   "updated_at": "2025-01-08T08:02:55Z"
  },
  {
   "id": "83ab0c1e-4dbf-439f-9e83-bc134dccef77",
   "router_id": "422acab5-9248-4974-bf41-6c30f1f0742a",
   "router_name": "zrh-core-01",
   "drift_type": "unexpected_session",
   "severity": "critical",
   "status": "open",
   "created_at": "2025-01-10T11:58:41Z",
   "updated_at": "2025-01-10T11:58:41Z"
  },
  {
   "id": "6f7fa45f-ba52-4ff4-ac57-47ba38c91278",
   "router_id": "3a7cfb36-6088-455f-8763-54b65ed08d6b",
   "router_name": "ham-border-01",
   "drift_type": "config_mismatch",
   "severity": "low",
   "status": "resolved",
   "created_at": "2024-12-18T03:00:00Z",
   "updated_at": "2024-12-19T10:30:00Z"
  },
  {
   "id": "31643087-af6f-4ad0-9f20-c770621477ba",
   "router_id": "0e0bc896-afbe-49a6-adbb-8cb8ef65ed78",
   "router_name": "gru-edge-01",
   "drift_type": "route_policy_changed",
   "severity": "medium",
   "status": "open",
   "created_at": "2025-01-09T16:20:00Z",
   "updated_at": "2025-01-09T16:20:00Z"
  },
  {
   "id": "caf9a1f4-6c73-4235-bfaf-06a5c67977f5",
   "router_id": "84d0c3f0-b2e7-4ae0-aee4-5145f585675f",
   "router_name": "man-edge-01",
   "drift_type": "config_mismatch",
   "severity": "low",
   "status": "open",
   "created_at": "2025-01-05T06:06:06Z",
   "updated_at": "2025-01-05T06:06:06Z"
  }
 ],
 "jobs": [
  {
   "id": "1b227b51-01f7-42bc-bf10-8ac506adf2a1",
   "org_id": "566bf9d7-c55a-45f8-91a6-e55e9b9b1325",
   "router_id": "fdfb462f-d6fa-48db-b82d-5644ef7d9967",
   "artifact_id": "be6f3d77-765b-4f48-933c-c8deaa68268c",
   "status": "success",
   "operation_type": "deploy_policy",
   "created_at": "2025-01-06T10:00:00Z",
   "updated_at": "2025-01-06T10:00:41Z"
  },
  {
   "id": "998b61a2-50e2-4001-a24f-4790924cfa31",
   "org_id": "566bf9d7-c55a-45f8-91a6-e55e9b9b1325",
   "router_id": "3a7cfb36-6088-455f-8763-54b65ed08d6b",
   "artifact_id": "c961c211-5d0a-4a43-ba69-b704d6ebf52a",
   "status": "failed",
   "operation_type": "deploy_policy",
   "created_at": "2025-01-06T10:01:00Z",
   "updated_at": "2025-01-06T10:06:00Z"
  },
  {
   "id": "6d33cb78-f009-428b-b43c-8bf486e6994b",
   "org_id": "566bf9d7-c55a-45f8-91a6-e55e9b9b1325",
   "router_id": "422acab5-9248-4974-bf41-6c30f1f0742a",
   "artifact_id": "3cc17d11-b7fd-4194-ae8b-fa0c5810acfc",
   "status": "success",
   "operation_type": "",
   "created_at": "2025-01-09T15:30:00Z",
   "updated_at": "2025-01-09T15:31:12Z"
  },
  {
   "id": "9dd397a8-d0b8-44f1-b81b-df65cf94926d",
   "org_id": "5d96cf7f-265b-4da9-8f0c-26ef4243ed52",
   "router_id": "0e0bc896-afbe-49a6-adbb-8cb8ef65ed78",
   "artifact_id": "0fbc218a-9faa-4001-85a7-a94b86cf6aba",
   "status": "success",
   "operation_type": "deploy_policy",
   "created_at": "2024-12-20T18:00:00Z",
   "updated_at": "2024-12-20T18:00:35Z"
  }
 ],
 "artifacts": [
  {
   "id": "be6f3d77-765b-4f48-933c-c8deaa68268c",
   "org_id": "566bf9d7-c55a-45f8-91a6-e55e9b9b1325",
   "router_id": "fdfb462f-d6fa-48db-b82d-5644ef7d9967",
   "policy_version": "v16",
   "operation_type": "deploy_policy",
   "content_hash": "",
   "created_at": "2025-01-06T10:00:00Z"
  },
  {
   "id": "c961c211-5d0a-4a43-ba69-b704d6ebf52a",
   "org_id": "566bf9d7-c55a-45f8-91a6-e55e9b9b1325",
   "router_id": "3a7cfb36-6088-455f-8763-54b65ed08d6b",
   "policy_version": "v16",
   "operation_type": "deploy_policy",
   "content_hash": "",
   "created_at": "2025-01-06T10:01:00Z"
  },
  {
   "id": "3cc17d11-b7fd-4194-ae8b-fa0c5810acfc",
   "org_id": "566bf9d7-c55a-45f8-91a6-e55e9b9b1325",
   "router_id": "422acab5-9248-4974-bf41-6c30f1f0742a",
   "policy_version": "v17",
   "operation_type": "deploy_policy",
   "content_hash": "",
   "created_at": "2025-01-09T15:30:00Z"
  },
  {
   "id": "0fbc218a-9faa-4001-85a7-a94b86cf6aba",
   "org_id": "5d96cf7f-265b-4da9-8f0c-26ef4243ed52",
   "router_id": "0e0bc896-afbe-49a6-adbb-8cb8ef65ed78",
   "policy_version": "v5",
   "operation_type": "deploy_policy",
   "content_hash": "",
   "created_at": "2024-12-20T18:00:00Z"
  }
 ]
}
)json";

}  // namespace

// The JSON is parsed anew on each call, so every caller gets a data set of its own to move into a
// Store. The compiler sees only a string, so a slip in the JSON shows up when this runs, not when
// it is built. The artifacts come out with an empty content_hash and no configuration text; the
// Store constructor renders the text and computes the hash, so neither has to be kept in step with
// the policies and sessions by hand.
DataSet sampleDataSet() { return parseDataSet(kSampleData); }

}  // namespace orvane::devserver
