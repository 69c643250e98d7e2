// Connecting and disconnecting, the status load and the detection of firewall and proxy.
'use strict';

function doConnect() {
  if (!hasChosenProfile()) {
    toast('请先新建连接');
    return Promise.resolve();
  }
  if (!OPS.sshProfiles[OPS.sshCurIdx].host) {
    openSshConfig();
    toast('请先配置主机地址');
    return Promise.resolve();
  }
  toast('连接中...', 0);
  OPS._connecting = true;
  var index = OPS.sshCurIdx;
  var failed = function (message) {
    clearToasts();
    toastError('失败: ' + message);
    OPS._connecting = false;
  };
  // A new profile gets its id, and a typed password reaches the host, with this save.
  var saved = profilesPending() ? saveProfiles() : profileSaves.then(function () { return true; });
  return saved.then(function (ok) {
    var profile = OPS.sshProfiles[index];
    if (!ok || !profile || !profile.id) {
      failed(lastSaveError || '连接配置未保存');
      return;
    }
    return hostInvoke('ops_ssh_connect', { profile_id: profile.id }).then(function (reply) {
      clearToasts();
      var success = !!(reply && reply.success === true);
      forgetSshSource();
      if (success) {
        OPS.sshConnectedIdx = index;
        toast('已连接: ' + ((reply && reply.server_type) || profile.host));
      } else {
        toastError('失败: ' + ((reply && reply.error) || ''));
      }
      renderSshBar();
      var status = loadSshStatus();
      if (!success) {
        OPS._connecting = false;
        return status;
      }
      return autoDetectFirewall().then(function () {
        syncFromHost();
        syncProxyConfig();
        refreshListeningPorts();
        OPS._connecting = false;
      });
    }, function (e) {
      failed(errorText(e));
    });
  });
}

function doDisconnect() {
  return hostInvoke('ops_ssh_disconnect', {}).then(function () {
    OPS.sshConnectedIdx = -1;
    forgetSshSource();
    toast('已断开');
    renderSshBar();
    renderContent();
  }, function () {});
}

function positivePorts(list) {
  if (!Array.isArray(list)) return [];
  return list.map(function (p) { return parseInt(p, 10); })
    .filter(function (p) { return p > 0 && String(p) !== 'NaN'; });
}

function proxyWhitelistFrom(list) {
  return (Array.isArray(list) ? list : []).map(function (entry) {
    return typeof entry === 'string' ? { ip: entry, note: '', location: '*' } : entry;
  }).filter(function (entry) { return entry && typeof entry === 'object'; });
}

function proxyBlacklistFrom(list) {
  return (Array.isArray(list) ? list : []).filter(function (entry) {
    return entry && typeof entry === 'object';
  }).map(function (entry) {
    return entry.location ? entry : Object.assign({}, entry, { location: '*' });
  });
}

function rateRulesFrom(list) {
  return (Array.isArray(list) ? list : []).filter(function (rule) {
    return rule && typeof rule === 'object';
  }).map(function (rule) {
    return Object.assign({}, rule, {
      ip_scope: rule.ip_scope || 'per_ip',
      target_ip: rule.target_ip || ''
    });
  });
}

// Status load: the connection mark, and only those parts of the state whose keys the reply
// holds (a reply without them leaves what the syncs filled).
function loadSshStatusAsync() {
  return hostInvoke('ops_ssh_status', {}).then(function (reply) {
    var r = reply || {};
    OPS.sshConnectedIdx = r.connected === true ? OPS.sshCurIdx : -1;
    if (r.connected === true && r.host && hasChosenProfile() && !OPS.sshProfiles[OPS.sshCurIdx].host) {
      var p = OPS.sshProfiles[OPS.sshCurIdx];
      p.host = String(r.host);
      p.port = r.port ? String(r.port) : '22';
      p.user = r.user ? String(r.user) : '';
      saveProfiles();
    }
    var fw = OPS.firewall;
    if (has(r, 'ip_block_items')) fw.blacklist = Array.isArray(r.ip_block_items) ? r.ip_block_items : [];
    if (has(r, 'ip_block_total')) fw.totalToday = toInt(r.ip_block_total);
    var px = OPS.proxy;
    if (has(r, 'proxy_ip_whitelist')) px.ipWhitelist = proxyWhitelistFrom(r.proxy_ip_whitelist);
    if (has(r, 'proxy_ip_blacklist')) px.ipBlacklist = proxyBlacklistFrom(r.proxy_ip_blacklist);
    if (has(r, 'proxy_rate_limit_rules')) px.rateLimitRules = rateRulesFrom(r.proxy_rate_limit_rules);
    if (has(r, 'proxy_block_count')) px.blockCount = toInt(r.proxy_block_count);
    if (has(r, 'proxy_total_config_count')) px.totalConfigCount = toInt(r.proxy_total_config_count);
    if (has(r, 'proxy_enabled')) px.enabled = r.proxy_enabled === true;
    if (has(r, 'proxy_ports')) px.ports = positivePorts(r.proxy_ports);
    return r;
  });
}

function loadSshStatus() {
  return loadSshStatusAsync().then(function () {
    renderSshBar();
    renderFlow();
    renderContent();
    if (isConnected() && OPS.firewall.fwType === undefined && !OPS._connecting) {
      return autoDetectFirewall().then(function () {
        syncFromHost();
        syncProxyConfig();
      });
    }
  }, function () {
    renderSshBar();
  });
}

function autoDetectFirewall() {
  toast('正在检测防火墙和代理...', 5000);
  var fw = hostInvoke('ops_firewall_detect', {}).then(function (reply) {
    var r = reply || {};
    OPS.firewall.fwType = r.type || '';
    OPS.firewall.installed = r.installed === true;
    OPS.firewall.enabled = r.enabled === true;
  }, function (e) {
    console.log('[OPS] 防火墙检测失败:', errorText(e));
    OPS.firewall.fwType = '__error';
  });
  var px = hostInvoke('ops_proxy_detect', {}).then(function (reply) {
    var r = reply || {};
    OPS.proxy.engine = r.engine || '';
    OPS.proxy.active = r.active === true;
  }, function (e) {
    console.log('[OPS] 代理检测失败:', errorText(e));
    OPS.proxy.engine = '__error';
  });
  return Promise.all([fw, px]).then(function () { renderContent(); });
}
