// 工作台: one optimisation task as its seven steps: the step bar with the state of each step,
// the advance, and the operation area of the viewed step (the AI chat site, the data-source
// search, the confirmed sources, the article, the regression check).
var WorkbenchPage = {
  currentStep: null,
  task: null,
  area: null,
  selectedAi: null,
  regSources: [],
  // The task whose steps are shown; the viewed step belongs to it.
  _shownTaskId: null,

  STEPS: [
    { id: 1, name: '智选关键词' },
    { id: 2, name: '选择AI' },
    { id: 3, name: '检测数据源' },
    { id: 4, name: '查看数据源' },
    { id: 5, name: '发展数据源' },
    { id: 6, name: '回归检测' },
    { id: 7, name: '优化报告' }
  ],

  render: function (area) {
    this.area = area;
    var id = STATE.currentOptId;
    if (!id) {
      area.innerHTML = '<div class="empty">未指定优化任务，请从主页选择。</div>';
      return;
    }
    area.innerHTML = '<div class="empty">加载中...</div>';
    return this.loadTask(id);
  },

  loadTask: function (id) {
    var self = this;
    return hostInvoke('get_opt_task', { id: id }).then(function (task) {
      self.task = task;
      self.selectedAi = task && task.ai_client ? task.ai_client : null;
      if (!task || self._shownTaskId !== task.id || self.currentStep === null) {
        self._shownTaskId = task ? task.id : null;
        self.currentStep = (task && task.step) || 1;
      }
      self._switchDevelopTo(task ? task.id : null);
      self.renderWorkbench();
    }, function (error) {
      console.error('加载优化任务失败:', error);
      if (self.area) {
        self.area.innerHTML = '<div class="empty">加载失败: ' +
          App.esc((error && error.message) || '未知错误') + '</div>';
      }
    });
  },

  _stepName: function (id) {
    for (var i = 0; i < this.STEPS.length; i++) {
      if (this.STEPS[i].id === id) return this.STEPS[i].name;
    }
    return '';
  },

  getStepStatus: function (task, id) {
    var s = (task && task.step) || 1;
    if (id === 5 || id === 6) {
      if (s < 5) return 'pending';
      return s > 6 ? 'completed' : 'progressing';
    }
    if (id < s) return 'completed';
    return id === s ? 'progressing' : 'pending';
  },

  renderWorkbench: function () {
    var area = this.area;
    if (!area) return;
    var task = this.task;
    if (!task) {
      area.innerHTML = '<div class="empty">未找到该优化任务</div>';
      return;
    }
    var self = this;
    var viewed = this.currentStep;
    var icons = { completed: '✅', progressing: '🔄', pending: '⚪' };
    var bar = this.STEPS.map(function (step) {
      var state = self.getStepStatus(task, step.id);
      var classes = 'flow-step-item' + (step.id === viewed ? ' current' : '') +
        (state === 'completed' ? ' done' : '') + (state === 'progressing' ? ' progressing' : '');
      return '<div class="' + classes + '" data-action="onSelectStep" data-step="' + step.id + '">' +
        '<span class="flow-step-icon">' + icons[state] + '</span>' +
        '<span class="flow-step-name">' + step.id + '.' + step.name + '</span>' +
        (step.id === viewed ? '<span class="flow-step-indicator"></span>' : '') + '</div>';
    }).join('<span class="flow-step-arrow">→</span>');

    var advance = task.status !== 'completed'
      ? '<button class="btn btn-primary" data-action="nextStep">' + (viewed >= 7 ? '完成' : '下一步') + '</button>'
      : '';
    var body;
    switch (viewed) {
      case 2: body = '<div id="ai-client-list" class="text-muted">加载AI客户端列表中...</div>'; break;
      case 3: body = '<div id="ds-search-area"></div>'; break;
      case 4: body = '<div id="ds-register-area"></div>'; break;
      case 5: body = '<div id="ds-develop-area" class="text-muted">加载数据源中...</div>'; break;
      case 6: body = '<div id="ds-regression-area" class="text-muted">加载回归检测中...</div>'; break;
      default:
        body = '<div class="wb-op-placeholder"><div>【操作页面 - 待设计】</div>' +
          '<div class="text-muted">此处将根据点击的步骤显示相应操作内容。</div></div>';
    }

    area.innerHTML = '<div class="panel wb-header"><h2 class="wb-title">Velmora-' + App.esc(task.id) +
      (task.site_url ? ' <span class="wb-site">' + App.esc(task.site_url) + '</span>' : '') + '</h2></div>' +
      '<div class="panel"><div class="flow-steps">' + bar + '</div>' +
      '<div class="flow-legend-row"><div class="flow-legend">' +
      '<span class="legend-dot done"></span>已完成<span class="legend-dot progressing"></span>进行中' +
      '<span class="legend-dot pending"></span>未开始</div><div class="flow-actions">' +
      '<button class="btn btn-outline" data-action="backToList">← 返回列表</button>' + advance +
      '</div></div></div>' +
      '<div class="panel wb-op-panel"><div class="wb-op-head"><span class="wb-op-title">操作页面</span>' +
      '<span class="text-secondary">' + this._stepName(viewed) + ' 操作界面</span></div>' +
      '<div class="wb-op-body">' + body + '</div></div>';
    PageActions.wire(area, this);

    if (viewed === 2) this.loadAiClients();
    else if (viewed === 3) this.loadDataSourceUI();
    else if (viewed === 4) this.loadRegisterUI();
    else if (viewed === 5) this.loadDevelopUI();
    else if (viewed === 6) this.loadRegressionUI();
  },

  selectStep: function (id) {
    this.currentStep = id;
    this.renderWorkbench();
  },

  onSelectStep: function (node) { this.selectStep(Number(node.dataset.step)); },
  backToList: function () { App.navTo('home'); },

  // Whether every regression stage has an outcome; without the regression module or its
  // stages the stages count as finished.
  _regressionFinished: function () {
    if (typeof RegressionPage === 'undefined' || !RegressionPage || !RegressionPage.stages) return true;
    var status = RegressionPage.stageStatus || {};
    return RegressionPage.stages.every(function (stage) {
      var state = status[stage.stage];
      return state === 'completed' || state === 'not_passed';
    });
  },

  nextStep: function () {
    var self = this;
    var task = this.task;
    if (!task) return;
    var viewed = this.currentStep;
    if (viewed === 2 && !this.selectedAi) {
      alert('请先选择一个AI模型');
      return;
    }
    if (viewed === 3) {
      if (!confirm('请确认数据源检测结果无误，是否继续下一步？')) return;
      return this.completeDataSourceStep().then(function () { return self._advance(viewed); });
    }
    if (viewed === 6) {
      var question = this._regressionFinished()
        ? '回归检测已全部完成，确认进入下一步「优化报告」？\n\n确认后前6步将锁定不可操作。'
        : '回归检测尚未全部完成（需完成4个阶段检测），确定要继续下一步吗？';
      if (!confirm(question)) return;
    }
    return this._advance(viewed);
  },

  // Stores the advance from the viewed step. The stored step never goes down: viewing an
  // earlier step and advancing keeps the task where it was.
  _advance: function (viewed) {
    var self = this;
    var task = this.task;
    var next = viewed + 1;
    var status = task.status;
    if (next > 7) {
      next = 7;
      status = 'completed';
    }
    var stored = Math.max(next, Number(task.step) || 1);
    var aiClient = task.ai_client || '';
    if (viewed === 2 && this.selectedAi) aiClient = this.selectedAi;
    return hostInvoke('update_opt_task', {
      id: task.id, step: stored, status: status, summary: task.summary || '', ai_client: aiClient
    }).then(function () {
      task.step = stored;
      task.status = status;
      task.ai_client = aiClient;
      self.currentStep = next;
      self.renderWorkbench();
    }, function (error) {
      alert('操作失败: ' + ((error && error.message) || '未知错误'));
    });
  },

  // --- step 2: the AI chat site ---

  loadAiClients: function () {
    var self = this;
    return hostInvoke('get_ai_clients', {}).then(function (list) {
      self.renderAiClientList(list || []);
    }, function () {
      var box = document.getElementById('ai-client-list');
      if (box) box.textContent = 'AI客户端列表加载失败';
    });
  },

  renderAiClientList: function (list) {
    var box = document.getElementById('ai-client-list');
    if (!box) return;
    box.className = '';
    var task = this.task || {};
    if ((task.step || 1) > 2) {
      box.innerHTML = '<div class="text-success">✅ 已选择 AI 模型：<b>' +
        App.esc(task.ai_client || '未选择') + '</b>（该步骤已完成）</div>';
      return;
    }
    if (!list.length) {
      box.innerHTML = '<div class="text-muted">暂无可用AI客户端，请先在智能配置中配置</div>';
      return;
    }
    var self = this;
    box.innerHTML = '<div class="wb-line">请选择一个AI模型用于后续优化：</div><div class="ai-client-cards">' +
      list.map(function (client) {
        var chosen = client.name === self.selectedAi;
        return '<label class="ai-client-card' + (chosen ? ' selected' : '') + '" data-name="' +
          App.esc(client.name) + '"><input type="radio" name="ai-client" value="' + App.esc(client.name) +
          '" data-action="onAiRadio" data-event="change"' + (chosen ? ' checked' : '') + '>' +
          '<span class="ai-card-texts"><span class="ai-card-name">' + App.esc(client.name) + '</span>' +
          (client.description ? '<span class="ai-card-desc">' + App.esc(client.description) + '</span>' : '') +
          '</span></label>';
      }).join('') + '</div>';
    PageActions.wire(box, this);
  },

  onAiRadio: function (node) { this.selectAiClient(node.value); },

  selectAiClient: function (name) {
    this.selectedAi = name;
    var cards = document.querySelectorAll('.ai-client-card');
    for (var i = 0; i < cards.length; i++) {
      cards[i].classList.toggle('selected', cards[i].dataset.name === name);
    }
  },

  // --- step 4: the confirmed data sources ---

  // The task's data sources; an empty list when they cannot be read.
  _taskSources: function () {
    return hostInvoke('list_data_sources', { task_id: this.task.id }).then(function (list) {
      return list || [];
    }, function () {
      return [];
    });
  },

  loadRegisterUI: function () {
    var self = this;
    return this._taskSources().then(function (list) {
      self.regSources = list;
      self.renderRegisterUI();
    });
  },

  // An address as a link that opens outside the page when it is a web address; anything
  // else shows as text.
  _addressHtml: function (url) {
    if (HtmlSanitizer.webUrl(url)) {
      return '<a class="link" data-action="onOpenAddress" data-url="' + App.esc(url) + '">' +
        App.esc(url) + '</a>';
    }
    return '<span class="text-muted">' + App.esc(url) + '</span>';
  },

  onOpenAddress: function (node) {
    if (HtmlSanitizer.webUrl(node.dataset.url)) App.openExternal(node.dataset.url);
  },

  renderRegisterUI: function () {
    var box = document.getElementById('ds-register-area');
    if (!box) return;
    var sources = this.regSources;
    if (!sources.length) {
      box.innerHTML = '<div class="empty">暂无数据源，请先在步骤3中检测并确认数据源</div>';
      return;
    }
    var self = this;
    box.innerHTML = '<div class="wb-line">以下为步骤3确认的数据源（共' + sources.length + '个）：</div>' +
      '<table class="data-table"><thead><tr><th>名称</th><th>URL</th><th>来源关键词</th></tr></thead><tbody>' +
      sources.map(function (source) {
        return '<tr><td>' + App.esc(source.name) + '</td><td>' + self._addressHtml(source.url) +
          '</td><td>' + App.esc(source.keyword) + '</td></tr>';
      }).join('') + '</tbody></table>';
    PageActions.wire(box, this);
  },

  // --- step 6: the regression check ---

  loadRegressionUI: function () {
    var box = document.getElementById('ds-regression-area');
    if (box && typeof RegressionPage !== 'undefined' && RegressionPage &&
        typeof RegressionPage.renderInline === 'function') {
      RegressionPage.renderInline(box, this.task);
    }
  }
};
