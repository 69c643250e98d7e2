// Step 6 of the workbench: the four-stage regression check of an optimisation task. One check
// (a batch) asks the task's AI chat site one question per stage through the local Chrome,
// stage after stage, and shows each stage's state and findings as they come in; a dialog
// pages through earlier batches.

var REGRESSION_STAGES = [
  { stage: 1, type: 'web_complete_01', name: '网站/引导词被参考前50',
    desc: '优化网站内容和引导词，确保在搜索引擎中排名前50' },
  { stage: 2, type: 'web_complete_02', name: '网站/引导词被参考前10',
    desc: '进一步提升内容质量，目标排名前10' },
  { stage: 3, type: 'web_complete_03', name: '网站/引导词被引用前10',
    desc: '优化引用策略，确保被其他网站引用排名前10' },
  { stage: 4, type: 'web_complete_04', name: '网站/引用词被引用前3',
    desc: '最终优化，目标被引用的引用词排名前3' }
];

var REGRESSION_SHORT_NAMES = { 1: '参考前50', 2: '参考前10', 3: '引用前10', 4: '引用前3' };

// Time between the end of one stage and the start of the next.
var REGRESSION_STAGE_PAUSE_MS = 500;

var RegressionPage = {
  container: null,
  task: null,
  stages: REGRESSION_STAGES,
  stageStatus: {},
  stagePass: {},
  stageResults: {},
  isDetecting: false,
  isLocked: false,
  currentBatchId: '',
  historyPage: 1,
  historyTotal: 0,
  historyPageSize: 5,

  // Draws the step for the task. A check of this task under way keeps its cards; otherwise the
  // cards start pending and then show the newest batch stored for the task, so a check that
  // finished before the page was loaded reads finished.
  renderInline: function (container, task) {
    var running = this.isDetecting && this.task && task && this.task.id === task.id;
    this.container = container;
    this.task = task;
    this.isLocked = !!task && task.status === 'completed';
    if (running) {
      this.renderPage();
      return Promise.resolve();
    }
    this._resetStages();
    this.renderPage();
    return this._showStoredBatch(task);
  },

  _showStoredBatch: function (task) {
    var self = this;
    if (!task || !task.id) return Promise.resolve();
    return hostInvoke('regression_history', { task_id: task.id, page: 1, page_size: 1 }).then(function (reply) {
      var batch = reply && reply.list && reply.list[0];
      if (!batch || self.isDetecting || !self.task || self.task.id !== task.id) return;
      var stages = batch.stages || {};
      REGRESSION_STAGES.forEach(function (stage) {
        var entry = stages['stage_' + stage.stage];
        if (!entry || (entry.status !== 'completed' && entry.status !== 'failed')) return;
        var passed = entry.status === 'completed' && entry.pass === true;
        self.stageStatus[stage.stage] = entry.status === 'failed' ? 'failed'
          : (passed ? 'completed' : 'not_passed');
        self.stagePass[stage.stage] = passed;
        self.stageResults[stage.stage] = Array.isArray(entry.content) ? entry.content : [];
      });
      self.renderPage();
    }, function (error) {
      console.error('[regression] 读取已存检测结果失败:', error);
    });
  },

  _resetStages: function () {
    var self = this;
    self.stageStatus = {};
    self.stageResults = {};
    self.stagePass = {};
    REGRESSION_STAGES.forEach(function (stage) { self.stageStatus[stage.stage] = 'pending'; });
  },

  getStatusIcon: function (status) {
    switch (status) {
      case 'completed': return '✅';
      case 'running': return '⏳';
      case 'failed': return '❌';
      case 'not_passed': return '⚠';
      default: return '▷';
    }
  },

  getStatusClass: function (status) {
    return 'regression-stage-card status-' + (status || 'pending');
  },

  _tag: function (status) {
    if (status === 'completed') return '<span class="pass-tag pass-yes">达标</span>';
    if (status === 'not_passed') return '<span class="pass-tag pass-no">未达标</span>';
    if (status === 'failed') return '<span class="pass-tag pass-err">检测失败</span>';
    return '';
  },

  _findingsHtml: function (findings) {
    if (!findings || !findings.length) return '';
    return '<ol class="regression-findings">' + findings.map(function (finding) {
      return '<li>' + App.esc(finding) + '</li>';
    }).join('') + '</ol>';
  },

  _emptyNote: function () {
    return '<div class="log-empty">点击"回归检测"按钮后，检测结果将显示在此处</div>';
  },

  // The detail groups of the stages that `shown` accepts; the empty note when there is none.
  _detailBody: function (shown) {
    var self = this;
    var groups = REGRESSION_STAGES.filter(function (stage) {
      return shown(self.stageStatus[stage.stage], self.stageResults[stage.stage]);
    }).map(function (stage) {
      var status = self.stageStatus[stage.stage];
      return '<div class="regression-detail-group" data-stage="' + stage.stage + '">' +
        '<div class="regression-detail-head"><span class="regression-detail-name">' +
        App.esc(stage.name) + '</span>' + self._tag(status) + '</div>' +
        self._findingsHtml(self.stageResults[stage.stage]) + '</div>';
    });
    return groups.length ? groups.join('') : self._emptyNote();
  },

  _detailTitle: function () {
    return '<div class="regression-detail-title">检测详情</div>';
  },

  renderPage: function () {
    var self = this;
    if (!self.container) return;
    var html = '';
    if (self.isLocked) {
      html += '<div class="regression-locked-banner"><span class="lock-icon">🔒</span>' +
        '优化已完成确认，前6步已锁定不可操作。</div>';
    }
    html += '<div class="regression-stages">' + REGRESSION_STAGES.map(function (stage) {
      var status = self.stageStatus[stage.stage] || 'pending';
      return '<div id="reg-stage-' + stage.stage + '" class="' + self.getStatusClass(status) + '">' +
        '<div class="stage-status-icon">' + self.getStatusIcon(status) + '</div>' +
        '<div class="stage-number">阶段' + stage.stage + '</div>' +
        '<div class="stage-name">' + App.esc(stage.name) + '</div></div>';
    }).join('') + '</div>';

    html += '<div class="regression-actions">';
    if (!self.isLocked) {
      html += '<button id="btn-regression-detect" class="btn btn-primary regression-detect-btn" ' +
        'data-action="regStart">🔍 回归检测</button>';
      if (self.isDetecting) html += '<span class="detecting-hint">检测中，请稍候...</span>';
    }
    html += '<button class="btn btn-outline" data-action="regHistory">📋 历史检测记录</button></div>';

    html += '<div id="regression-detail" class="regression-detail">' + self._detailTitle() +
      self._detailBody(function (status, findings) {
        return status === 'completed' || status === 'not_passed' || status === 'failed' ||
          !!(findings && findings.length);
      }) + '</div>';

    var answered = REGRESSION_STAGES.every(function (stage) {
      var status = self.stageStatus[stage.stage];
      return status === 'completed' || status === 'not_passed';
    });
    if (!self.isLocked && answered) {
      html += '<div class="regression-confirm">' +
        '<div class="regression-confirm-title">🎉 全部四个阶段检测已完成！</div>' +
        '<div class="regression-confirm-note">确认后将进入步骤7「优化报告」，前6步将锁定不可操作。</div>' +
        '<button class="btn btn-primary" data-action="regConfirm">✅ 确认优化完成，下一步</button></div>';
    }
    self.container.innerHTML = html;
    PageActions.wire(self.container, self.actions);
  },

  // What the buttons of the step and of the history dialog do.
  actions: {
    regStart: function () { RegressionPage.startDetection(); },
    regHistory: function () { RegressionPage.showHistory(); },
    regConfirm: function () {
      if (typeof WorkbenchPage !== 'undefined' && WorkbenchPage) WorkbenchPage.nextStep();
    },
    regOpenLogin: function () { RegressionPage._openCdpLogin(); },
    regRecheck: function () { RegressionPage._recheckCdpLogin(); },
    regCancelLogin: function () { RegressionPage._cancelCdpLogin(); },
    regHistoryPage: function (node) { RegressionPage.loadHistoryPage(Number(node.dataset.page)); },
    regHistoryDetail: function (node) { RegressionPage._toggleHistoryDetail(node.dataset.index); }
  },

  _message: function (error) {
    return (error && error.message) || String(error);
  },

  _detailArea: function () {
    return document.getElementById('regression-detail');
  },

  _showCdpStatus: function (msg) {
    var area = this._detailArea();
    if (!area) return;
    area.innerHTML = this._detailTitle() + '<div class="regression-cdp-status">' +
      App.esc(msg) + '</div>';
  },

  startDetection: function () {
    var self = this;
    if (self.isDetecting) return Promise.resolve();
    if (self.isLocked) {
      App.toast('优化已确认完成，无法再次检测');
      return Promise.resolve();
    }
    self.isDetecting = true;
    self.currentBatchId = 'reg_' + Date.now() + '_' + Math.random().toString(36).substr(2, 6);
    self._resetStages();
    self.renderPage();

    var optId = STATE.currentOptId;
    var keyword = '';
    var siteUrl = '';
    var aiClient = '';
    return hostInvoke('get_opt_task', { id: optId }).then(function (task) {
      self.task = task;
      keyword = (task && task.summary) || '';
      siteUrl = (task && task.site_url) || '';
      aiClient = (task && task.ai_client) || '';
      if (!aiClient) {
        App.toast('请先在步骤2选择AI模型');
        self.isDetecting = false;
        self.renderPage();
        return null;
      }
      self._showCdpStatus('正在启动Chrome浏览器...');
      return hostInvoke('regression_ensure_chrome', {}).then(function (reply) {
        if (reply && reply.status === 'error') throw new Error(reply.error || 'Chrome启动失败');
        self._showCdpStatus('正在检测 ' + aiClient + ' 登录状态...');
        return hostInvoke('regression_check_login_cdp', { ai_client: aiClient });
      }).then(function (login) {
        if (login && login.logged_in === true) {
          return self._beginStages(keyword, siteUrl, aiClient, optId);
        }
        self._showLoginPrompt(keyword, siteUrl, aiClient, optId);
        return null;
      });
    }).catch(function (error) {
      self._initFailed(error);
    });
  },

  _initFailed: function (error) {
    App.toastError('初始化检测失败: ' + this._message(error));
    this.isDetecting = false;
    this.renderPage();
  },

  // Writes the task's step (never back below what is stored) and starts the first stage.
  _beginStages: function (keyword, siteUrl, aiClient, optId) {
    var self = this;
    self._showCdpStatus('✅ ' + aiClient + ' 已登录，开始检测...');
    var stored = self.task && typeof self.task.step === 'number' ? self.task.step : 0;
    return hostInvoke('update_opt_task', {
      id: optId, step: Math.max(6, stored), status: 'in_progress', summary: keyword,
      ai_client: aiClient
    }).then(function () {
      self.runStageDetection(0, keyword, siteUrl, aiClient, optId);
    });
  },

  _showLoginPrompt: function (keyword, siteUrl, aiClient, optId) {
    this._cdpRetryParams = { keyword: keyword, siteUrl: siteUrl, aiClient: aiClient, optId: optId };
    var area = this._detailArea();
    if (!area) return;
    var name = App.esc(aiClient);
    area.innerHTML = this._detailTitle() + '<div class="regression-login-prompt">' +
      '<div class="regression-login-icon">🔐</div>' +
      '<div class="regression-login-title">未登录 ' + name + '</div>' +
      '<p>回归检测需要通过 ' + name + ' 进行AI分析</p>' +
      '<p>请先在Chrome浏览器中登录 ' + name + '</p>' +
      '<div class="regression-login-actions">' +
      '<button id="btn-cdp-login" class="btn btn-primary" data-action="regOpenLogin">🔗 打开 ' +
      name + ' 登录页</button>' +
      '<button id="btn-cdp-recheck" class="btn btn-outline" data-action="regRecheck">' +
      '🔄 已完成登录，重新检测</button>' +
      '<button class="btn btn-text" data-action="regCancelLogin">取消</button></div></div>';
    PageActions.wire(area, this.actions);
  },

  _openCdpLogin: function () {
    var self = this;
    var aiClient = self._cdpRetryParams ? self._cdpRetryParams.aiClient
      : ((self.task && self.task.ai_client) || '');
    var button = document.getElementById('btn-cdp-login');
    if (button) {
      button.disabled = true;
      button.textContent = '正在打开...';
    }
    return hostInvoke('regression_open_login_cdp', { ai_client: aiClient }).then(function () {
      if (button) {
        button.disabled = false;
        button.textContent = '已打开，请在Chrome中登录';
      }
    }, function (error) {
      if (button) {
        button.disabled = false;
        button.textContent = '打开失败，请重试';
      }
      App.toastError('打开登录页失败: ' + self._message(error));
    });
  },

  _recheckCdpLogin: function () {
    var self = this;
    var params = self._cdpRetryParams;
    if (!params) {
      self.isDetecting = false;
      self.renderPage();
      return Promise.resolve();
    }
    self._showCdpStatus('正在重新检测登录状态...');
    return hostInvoke('regression_check_login_cdp', { ai_client: params.aiClient })
      .then(function (login) {
        if (login && login.logged_in === true) {
          delete self._cdpRetryParams;
          return self._beginStages(params.keyword, params.siteUrl, params.aiClient, params.optId)
            .catch(function (error) { self._initFailed(error); });
        }
        App.toast('仍未检测到登录状态，请确认已在Chrome中登录 ' + params.aiClient);
        self._showLoginPrompt(params.keyword, params.siteUrl, params.aiClient, params.optId);
        return null;
      }, function (error) {
        App.toastError('检测登录状态失败: ' + self._message(error));
        self._showLoginPrompt(params.keyword, params.siteUrl, params.aiClient, params.optId);
      });
  },

  _cancelCdpLogin: function () {
    this.isDetecting = false;
    delete this._cdpRetryParams;
    this.renderPage();
    return this._closeChrome();
  },

  // Releases the Chrome of the check; a failure is told, the page goes on.
  _closeChrome: function () {
    var self = this;
    return hostInvoke('regression_close_chrome', {}).catch(function (error) {
      App.toastError('关闭Chrome失败: ' + self._message(error));
    });
  },

  // The stage's answer: passed only on a JSON true, at the top or one level down.
  _readAnswer: function (reply) {
    var outcome = { pass: false, findings: [] };
    if (!reply || reply.result === undefined || reply.result === null) return outcome;
    var data;
    try {
      data = typeof reply.result === 'string' ? JSON.parse(reply.result) : reply.result;
    } catch (error) {
      console.error('[regression] parse result失败:', error);
      return outcome;
    }
    if (!data || typeof data !== 'object') return outcome;
    var content = data.content;
    if (Array.isArray(content)) {
      outcome.findings = content;
    } else if (content && typeof content === 'object' && Array.isArray(content.content)) {
      outcome.findings = content.content;
    }
    outcome.pass = data.success === true;
    if (!outcome.pass && content && typeof content === 'object' && 'success' in content) {
      outcome.pass = content.success === true;
    }
    return outcome;
  },

  runStageDetection: function (idx, keyword, siteUrl, aiClient, optId) {
    var self = this;
    if (idx >= REGRESSION_STAGES.length) {
      self.isDetecting = false;
      self.renderPage();
      return self._closeChrome();
    }
    var stage = REGRESSION_STAGES[idx];
    self.stageStatus[stage.stage] = 'running';
    self.updateStageCard(stage.stage, 'running');
    return hostInvoke('regression_detect', {
      task_id: optId, batch_id: self.currentBatchId, stage: stage.stage, stage_type: stage.type,
      keyword: keyword, website: siteUrl, ai_client: aiClient, use_cdp: true
    }).then(function (reply) {
      var outcome = self._readAnswer(reply);
      var status = outcome.pass ? 'completed' : 'not_passed';
      self.stageStatus[stage.stage] = status;
      self.stagePass[stage.stage] = outcome.pass;
      self.stageResults[stage.stage] = outcome.findings;
      self.updateStageCard(stage.stage, status);
      self.updateDetail();
    }, function () {
      self.stageStatus[stage.stage] = 'failed';
      self.updateStageCard(stage.stage, 'failed');
      self.updateDetail();
    }).then(function () {
      setTimeout(function () {
        self.runStageDetection(idx + 1, keyword, siteUrl, aiClient, optId);
      }, REGRESSION_STAGE_PAUSE_MS);
    });
  },

  updateStageCard: function (stage, status) {
    var card = document.getElementById('reg-stage-' + stage);
    if (!card) return;
    card.className = this.getStatusClass(status);
    var icon = card.querySelector('.stage-status-icon');
    if (icon) icon.textContent = this.getStatusIcon(status);
  },

  updateDetail: function () {
    var area = this._detailArea();
    if (!area) return;
    area.innerHTML = this._detailTitle() + this._detailBody(function (status) {
      return !!status && status !== 'pending';
    });
  },

  showHistory: function () {
    var self = this;
    self.historyPage = 1;
    var old = document.getElementById('regression-history-overlay');
    if (old) old.remove();
    var overlay = document.createElement('div');
    overlay.id = 'regression-history-overlay';
    overlay.className = 'modal-overlay show';
    overlay.innerHTML = '<div class="modal regression-history-modal">' +
      '<div class="regression-history-header"><span class="modal-title">📋 历史检测记录</span>' +
      '<button class="btn btn-text regression-history-close" title="关闭">✕</button></div>' +
      '<div id="regression-history-body" class="regression-history-body">加载中...</div>' +
      '<div id="regression-history-footer" class="regression-history-footer"></div></div>';
    overlay.querySelector('.regression-history-close').addEventListener('click', function () {
      overlay.remove();
    });
    overlay.addEventListener('click', function (event) {
      if (event.target === overlay) overlay.remove();
    });
    document.body.appendChild(overlay);
    return self.loadHistoryPage(1);
  },

  _historyTag: function (entry) {
    if (entry && entry.status === 'completed') {
      return entry.pass === true ? '<span class="hist-tag hist-pass">达标</span>'
        : '<span class="hist-tag hist-fail">未达标</span>';
    }
    if (entry && entry.status === 'failed') return '<span class="hist-tag hist-error">失败</span>';
    return '<span class="hist-tag hist-none">-</span>';
  },

  _historyDetail: function (batch) {
    var self = this;
    var stages = batch.stages || {};
    return REGRESSION_STAGES.filter(function (stage) {
      var entry = stages['stage_' + stage.stage];
      return entry && (entry.status === 'completed' || entry.status === 'failed');
    }).map(function (stage) {
      var entry = stages['stage_' + stage.stage];
      return '<div class="hist-detail-stage"><span>阶段' + stage.stage + ' - ' +
        App.esc(stage.name) + ': </span>' +
        (entry.pass === true ? '<span class="hist-pass">达标</span>'
          : '<span class="hist-fail">未达标</span>') +
        self._findingsHtml(Array.isArray(entry.content) ? entry.content : []) + '</div>';
    }).join('');
  },

  loadHistoryPage: function (page) {
    var self = this;
    var body = document.getElementById('regression-history-body');
    var footer = document.getElementById('regression-history-footer');
    if (body) body.innerHTML = '加载中...';
    return hostInvoke('regression_history', {
      task_id: STATE.currentOptId, page: page, page_size: self.historyPageSize
    }).then(function (reply) {
      reply = reply || {};
      self.historyPage = reply.page || 1;
      self.historyTotal = reply.total || 0;
      body = document.getElementById('regression-history-body');
      footer = document.getElementById('regression-history-footer');
      if (!body) return;
      var list = reply.list || [];
      if (!list.length) {
        body.innerHTML = '<div class="log-empty">暂无历史检测记录</div>';
        if (footer) footer.innerHTML = '';
        return;
      }
      var head = '<tr><th>检测时间</th>' + REGRESSION_STAGES.map(function (stage) {
        return '<th title="' + App.esc(stage.name) + '">' + REGRESSION_SHORT_NAMES[stage.stage] +
          '</th>';
      }).join('') + '<th>详情</th></tr>';
      var rows = list.map(function (batch, index) {
        var stages = batch.stages || {};
        return '<tr><td>' + App.esc(batch.time) + '</td>' + REGRESSION_STAGES.map(function (stage) {
          return '<td>' + self._historyTag(stages['stage_' + stage.stage]) + '</td>';
        }).join('') + '<td><button class="btn btn-text btn-sm" data-action="regHistoryDetail" ' +
          'data-index="' + index + '">展开</button></td></tr>' +
          '<tr id="hist-detail-' + index + '" class="hist-detail-row" style="display:none">' +
          '<td colspan="6">' + self._historyDetail(batch) + '</td></tr>';
      }).join('');
      body.innerHTML = '<table class="history-table"><thead>' + head + '</thead><tbody>' + rows +
        '</tbody></table>';
      PageActions.wire(body, self.actions);
      if (footer) self.renderHistoryPager(footer);
    }, function (error) {
      body = document.getElementById('regression-history-body');
      footer = document.getElementById('regression-history-footer');
      if (body) body.innerHTML = '<div class="log-empty">加载失败: ' + App.esc(self._message(error)) + '</div>';
      if (footer) footer.innerHTML = '';
    });
  },

  renderHistoryPager: function (footer) {
    var total = this.historyTotal;
    var pages = Math.ceil(total / this.historyPageSize);
    if (pages <= 1) {
      footer.innerHTML = '<span class="history-count">共 ' + total + ' 条记录</span>';
      return;
    }
    var page = this.historyPage;
    var html = '<span class="history-count">共 ' + total + ' 条</span>';
    if (page > 1) {
      html += '<button class="btn btn-outline btn-sm" data-action="regHistoryPage" data-page="' +
        (page - 1) + '">上一页</button>';
    }
    html += '<span class="history-page">' + page + ' / ' + pages + '</span>';
    if (page < pages) {
      html += '<button class="btn btn-outline btn-sm" data-action="regHistoryPage" data-page="' +
        (page + 1) + '">下一页</button>';
    }
    footer.innerHTML = html;
    PageActions.wire(footer, this.actions);
  },

  _toggleHistoryDetail: function (id) {
    var row = document.getElementById('hist-detail-' + id);
    if (row) row.style.display = row.style.display === 'none' ? '' : 'none';
  }
};
